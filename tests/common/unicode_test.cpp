#include "qnmk/common/unicode.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qnmk {
namespace {

std::string utf8(char32_t cp) {
  std::string out;
  append_utf8(out, cp);
  return out;
}

// The bytes in a heap block of exactly their size, so that a read past the
// end is caught by AddressSanitizer rather than landing on a terminator.
class ExactBytes {
 public:
  explicit ExactBytes(std::string_view bytes) : size_(bytes.size()), data_(new char[bytes.size()]) {
    std::memcpy(data_.get(), bytes.data(), bytes.size());
  }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  std::size_t size_;
  std::unique_ptr<char[]> data_;
};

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

// Key files and command-line text reach the trim before anything checks
// them: any bytes must be safe, and what is not valid UTF-8 is never white
// space, even where its bytes would be the end of a white-space character.
TEST(Unicode, TrimmingAnyBytesStaysInsideTheText) {
  const std::string en_quad = utf8(0x2000);  // E2 80 80
  ASSERT_EQ(en_quad, "\xe2\x80\x80");
  const std::string_view whole_end = "ab\xe2\x80\x80";
  EXPECT_EQ(trim_white_space_end(whole_end.substr(0, 3)), "ab\xe2");  // the cut quad is not white space
  const std::string_view whole_start = "\xe2\x80\x80x";
  EXPECT_EQ(trim_white_space_start(whole_start.substr(0, 2)), "\xe2\x80");

  const std::pair<std::string, std::string> cases[] = {
      {" \xff ", "\xff"},
      {"\xe2\x80", "\xe2\x80"},
      {" \xc2", "\xc2"},
      {"\xc2 ", "\xc2"},
      {"a\xa0", "a\xa0"},            // the second byte of U+00A0 alone
      {"\x85" "a", "\x85" "a"},      // the byte value of U+0085 alone
      {"a\x80\x80\x80\x80\x80 ", "a\x80\x80\x80\x80\x80"},
      {"\x80\x80\x80\x80\x80", "\x80\x80\x80\x80\x80"},
      {"x\xf0\x80\x80\x80", "x\xf0\x80\x80\x80"},  // overlong, four bytes
      {"x\xe0\x80\xa0", "x\xe0\x80\xa0"},          // overlong U+0020
      {"\xed\xa0\x80 y \xe2\x80\xa8", "\xed\xa0\x80 y"},  // a surrogate kept, U+2028 trimmed
      {"\xc2\xa0\xff\xc2\xa0", "\xff"},
  };
  for (const auto& [in, out] : cases) {
    const ExactBytes exact(in);
    EXPECT_EQ(trim_white_space(exact.view()), out) << in;
  }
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

// Invalid bytes decode as U+FFFD over the same parts that lossy_utf8
// replaces, so every caller that walks code points stays inside the text.
TEST(Unicode, CodePointsOfInvalidBytes) {
  const std::string inputs[] = {
      "\xff", "\x80", "a\xbf", "\xe2\x82", "\xe2\x82" "A", "\xf0\x9f\x98", "\xf0\x9f\x98x", "\xc0\x80", "\xed\xa0\x80",
      "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80", "\xc3(", "ok " + utf8(0x1f600) + "\xe2",
  };
  for (const auto& in : inputs) {
    const ExactBytes exact(in);
    const std::string_view s = exact.view();
    std::string decoded;
    for (std::size_t pos = 0; pos < s.size();) {
      const std::size_t before = pos;
      append_utf8(decoded, next_code_point(s, pos));
      ASSERT_GT(pos, before) << in;
      ASSERT_LE(pos, s.size()) << in;
    }
    EXPECT_EQ(decoded, lossy_utf8(in)) << in;
  }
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
