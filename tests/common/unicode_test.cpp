#include "qnmk/common/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qnmk {
namespace {

std::string utf8(char32_t cp) {
  std::string out;
  append_utf8(out, cp);
  return out;
}

TEST(Unicode, WhiteSpaceIsTheWhiteSpaceProperty) {
  const std::vector<char32_t> white = {0x09,   0x0a,   0x0b,   0x0c,   0x0d,   0x20,   0x85,   0xa0,   0x1680,
                                       0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                       0x2009, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000};
  std::vector<char32_t> found;
  for (char32_t cp = 0; cp <= 0x10ffff; ++cp) {
    if (is_white_space(cp)) found.push_back(cp);
  }
  EXPECT_EQ(found, white);
  // Separators that some libraries count as space, and are not White_Space.
  for (char32_t cp : {0x1c, 0x1d, 0x1e, 0x1f, 0x200b, 0x180e, 0xfeff, 0x00}) EXPECT_FALSE(is_white_space(cp)) << static_cast<std::uint32_t>(cp);
}

TEST(Unicode, Trimming) {
  const std::string ws = utf8(0xa0) + " \t" + utf8(0x2007) + utf8(0x202f) + utf8(0x85) + utf8(0x3000) + "\r\n";
  EXPECT_EQ(trim_white_space(ws + "a b" + utf8(0xa0) + "c" + ws), "a b" + utf8(0xa0) + "c");
  EXPECT_EQ(trim_white_space_start(ws + "x" + ws), "x" + ws);
  EXPECT_EQ(trim_white_space_end(ws + "x" + ws), ws + "x");
  EXPECT_EQ(trim_white_space(ws), "");
  EXPECT_EQ(trim_white_space(""), "");
  // Not white space: kept at the ends.
  for (char32_t cp : {0x1c, 0x1f, 0x200b, 0xfeff}) {
    const std::string kept = utf8(cp) + "k" + utf8(cp);
    EXPECT_EQ(trim_white_space(" " + kept + " "), kept) << static_cast<std::uint32_t>(cp);
  }
  // A multi-byte character ending in a byte that is white space on its own
  // (U+0120 is C4 A0, U+0185 is C6 85) is not trimmed.
  EXPECT_EQ(trim_white_space(utf8(0x120) + "z" + utf8(0x185)), utf8(0x120) + "z" + utf8(0x185));
}

TEST(Unicode, Utf8Validity) {
  const std::vector<std::string> valid = {
      "",
      "plain",
      std::string("nul\0inside", 10),
      "\xc2\x80",
      "\xdf\xbf",
      "\xe0\xa0\x80",
      "\xed\x9f\xbf",  // U+D7FF
      "\xee\x80\x80",  // U+E000
      "\xef\xbf\xbf",
      "\xf0\x90\x80\x80",
      "\xf4\x8f\xbf\xbf",  // U+10FFFF
  };
  for (const auto& s : valid) EXPECT_TRUE(is_valid_utf8(s)) << s;
  const std::vector<std::string> invalid = {
      "\x80",              // lone continuation
      "a\xbf",             //
      "\xc0\x80",          // overlong NUL
      "\xc1\xbf",          // overlong
      "\xe0\x80\x80",      // overlong
      "\xe0\x9f\xbf",      // overlong
      "\xf0\x80\x80\x80",  // overlong
      "\xf0\x8f\xbf\xbf",  // overlong
      "\xed\xa0\x80",      // surrogate U+D800
      "\xed\xbf\xbf",      // surrogate U+DFFF
      "\xf4\x90\x80\x80",  // above U+10FFFF
      "\xf5\x80\x80\x80",
      "\xff",
      "\xe2\x82",      // truncated
      "\xf0\x9f\x98",  // truncated
      "\xc3(",         // bad continuation
  };
  for (const auto& s : invalid) EXPECT_FALSE(is_valid_utf8(s)) << s;
}

TEST(Unicode, CodePoints) {
  for (char32_t cp : {0x00, 0x7f, 0x80, 0x7ff, 0x800, 0xd7ff, 0xe000, 0xffff, 0x10000, 0x10ffff}) {
    const std::string s = utf8(cp);
    ASSERT_TRUE(is_valid_utf8(s)) << static_cast<std::uint32_t>(cp);
    std::size_t pos = 0;
    EXPECT_EQ(next_code_point(s, pos), cp);
    EXPECT_EQ(pos, s.size());
  }
  EXPECT_EQ(count_code_points("a" + utf8(0xe9) + utf8(0x20ac) + utf8(0x1f600)), 4u);
  EXPECT_EQ(count_code_points(""), 0u);
}

TEST(Unicode, LossyReplacesEachMaximalInvalidPart) {
  const std::string r = "\xef\xbf\xbd";
  const std::pair<std::string, std::string> cases[] = {
      {"plain " + utf8(0x1f600), "plain " + utf8(0x1f600)},
      {"a\xff"
       "b",
       "a" + r + "b"},
      {"\xe2\x82", r},
      {"\xe2\x82"
       "A",
       r + "A"},
      {"\xf0\x9f\x98x", r + "x"},
      {"\xc0\x80", r + r},
      {"\xed\xa0\x80", r + r + r},
      {"\xf4\x90\x80\x80", r + r + r + r},
      {"\x80\x80", r + r},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(lossy_utf8(in), out) << in;
}

}  // namespace
}  // namespace qnmk
