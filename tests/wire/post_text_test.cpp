// The post text rules: forbidden code points, post_text_ok and prepare_post_text.
#include <gtest/gtest.h>

#include <variant>

#include "qnmk/common/unicode.hpp"
#include "qnmk/wire/room.hpp"

namespace qnmk {
namespace {

using K = RoomError::Kind;

// Encodes one code point as UTF-8, so that tables can name characters by number: 0x00E9 gives the
// two bytes C3 A9.
std::string u8(char32_t cp) {
  std::string s;
  append_utf8(s, cp);
  return s;
}
std::string times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const std::string kAcute = u8(0x0301);   // combining acute accent
const std::string kGrin = u8(0x1F600);   // four bytes
const std::string kEAcute = u8(0x00E9);  // two bytes

TEST(PostText, ForbiddenTableCountsOverAllCodePoints) {
  // The count notices a range that grew or shrank, and ranges counts the steps from allowed to
  // forbidden. With 7, 8 and 10 forbidden but 9 allowed, they would be 3 and 2. Ranges that touch
  // count as one.
  std::size_t count = 0, ranges = 0;
  bool previous = false;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const bool f = is_forbidden_post_char(cp);
    count += f;
    ranges += f && !previous;
    previous = f;
  }
  EXPECT_EQ(count, 508u);
  EXPECT_EQ(ranges, 36u);

  // The totals would survive swapping one code point for another, so these samples pin some
  // members by value.
  for (char32_t cp : {0x0009, 0x000D, 0x0000, 0x001F, 0x007F, 0x009F, 0x2028, 0x2066, 0xFEFF, 0xE0041, 0x1F5F8,
                      0x2705, 0x221A, 0x3164, 0xE01EF, 0x110BD, 0x1D17A}) {
    EXPECT_TRUE(is_forbidden_post_char(cp)) << std::hex << static_cast<std::uint32_t>(cp);
  }
  // Several of these sit right beside a forbidden one: 0x0020 after 0x001F, 0x2065 before 0x2066,
  // 0xE01F0 after 0xE01EF. The line feed is allowed though tab and carriage return are not, and
  // 0x0301 is allowed because marks are limited by the length of a run.
  for (char32_t cp : {0x000A, 0x0020, 0x007E, 0x00A0, 0x0301, 0x00A0, 0x2065, 0x2712, 0x2715, 0xE0000, 0xE01F0,
                      0x1F600, 0x10FFFF}) {
    EXPECT_FALSE(is_forbidden_post_char(cp)) << std::hex << static_cast<std::uint32_t>(cp);
  }
}

TEST(PostText, MarkTableCountsOverAllCodePoints) {
  // 9 ranges: 112 + 7 + 45 + 11 + 21 + 80 + 64 + 48 + 16 code points.
  std::size_t count = 0, ranges = 0;
  bool previous = false;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const bool m = is_post_combining_mark(cp);
    count += m;
    ranges += m && !previous;
    previous = m;
  }
  EXPECT_EQ(count, 404u);
  EXPECT_EQ(ranges, 9u);
  // The ends of the ranges, through the rule itself: five in a row fail
  // only when all five are marks.
  for (char32_t cp : {0x0300, 0x036F, 0x0483, 0x0489, 0x0591, 0x05BD, 0x0610, 0x061A, 0x064B, 0x065F, 0x1AB0,
                      0x1AFF, 0x1DC0, 0x1DFF, 0x20D0, 0x20FF, 0xFE20, 0xFE2F}) {
    // The leading "e" gives the marks a base. Four in a row pass and five fail, so the limit is
    // tested at the first and last code point of each range.
    EXPECT_FALSE(post_text_ok("e" + times(u8(cp), 5))) << std::hex << static_cast<std::uint32_t>(cp);
    EXPECT_TRUE(post_text_ok("e" + times(u8(cp), 4))) << std::hex << static_cast<std::uint32_t>(cp);
  }
  // The neighbours just outside each range: 0x036F counts as a mark, 0x0370 does not. They must
  // also stay out of the forbidden table, or post_text_ok would refuse them for that reason.
  for (char32_t cp : {0x02FF, 0x0370, 0x0482, 0x048A, 0x0590, 0x05BE, 0x060F, 0x061B, 0x064A, 0x0660, 0x1AAF,
                      0x1B00, 0x1DBF, 0x1E00, 0x20CF, 0x2100, 0xFE1F, 0xFE30}) {
    EXPECT_TRUE(post_text_ok("e" + times(u8(cp), 5))) << std::hex << static_cast<std::uint32_t>(cp);
  }
}

TEST(PostText, WhiteSpaceIsTheUnicodeProperty) {
  std::size_t count = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) count += is_white_space(cp);
  EXPECT_EQ(count, 25u);
  // The places where other notions of white space differ.
  for (char32_t cp : {0x00A0, 0x2007, 0x202F, 0x0085, 0x3000}) EXPECT_TRUE(is_white_space(cp));
  // Python's isspace, for one, accepts 0x001C and 0x001F, but they lack the Unicode White_Space
  // property, as do the zero width space 0x200B and 0x180E.
  for (char32_t cp : {0x001C, 0x001F, 0x200B, 0x180E}) EXPECT_FALSE(is_white_space(cp));
}

// The rows fix an order of steps. CRLF turns into a line feed and other forbidden characters go
// before spaces are trimmed, and the limits apply to what is left: 500 letters plus ten dropped
// selectors still fit, and 30 line feeds at the end are trimmed before they are counted. A text
// over both limits reports TooManyLines, not TooLong.
TEST(PostText, PrepareTable) {
  using Expected = std::variant<std::string, K>;
  // The limit is 20 line feeds, so this is the shortest run that fails. Runs of empty lines are
  // counted in full, not collapsed.
  const std::string a21 = "a" + std::string(21, '\n') + "b";
  const std::string a20 = "a" + std::string(20, '\n') + "b";
  const struct {
    const char* name;
    // Length is counted in code points, not bytes: 500 four-byte characters (2000 bytes) pass,
    // while 501 two-byte ones (1002 bytes) don't. Marks are cut to four per run, and dropped
    // characters don't break a run: two marks, 0x200B and three marks make one run of five, which
    // loses its last.
    std::string input;
    Expected expected;
  } cases[] = {
      {"trimmed", "  hello  ", std::string("hello")},
      {"CRLF becomes LF", "a\r\nb", std::string("a\nb")},
      {"lone CR dropped", "a\rb", std::string("ab")},
      {"tab dropped, then trailing space", "a \t\nb", std::string("a\nb")},
      {"leading spaces of a line stay", "a\n   b", std::string("a\n   b")},
      {"empty lines stay", "a  \n \nb", std::string("a\n\nb")},
      {"only forbidden", u8(0x200B) + u8(0x2060) + "\t", K::Empty},
      {"only white space", "  \n  ", K::Empty},
      {"forbidden and white space", " " + u8(0x200B) + " \r\n ", K::Empty},
      {"nothing", "", K::Empty},
      {"21 line feeds", a21, K::TooManyLines},
      {"20 line feeds", a20, a20},
      {"trailing line feeds trimmed", "a" + std::string(30, '\n'), std::string("a")},
      {"21 line feeds made of CRLF", "a" + times("\r\n", 21) + "b", K::TooManyLines},
      {"line feeds before length", times("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n", 25) + "x", K::TooManyLines},
      {"500 characters", std::string(500, 'x'), std::string(500, 'x')},
      {"501 characters", std::string(501, 'x'), K::TooLong},
      {"501 two-byte characters", times(kEAcute, 501), K::TooLong},
      {"500 four-byte characters", times(kGrin, 500), times(kGrin, 500)},
      {"501 four-byte characters", times(kGrin, 501), K::TooLong},
      {"dropped characters do not count", std::string(500, 'x') + times(u8(0xFE0F), 10), std::string(500, 'x')},
      {"six marks keep four", "e" + times(kAcute, 6), "e" + times(kAcute, 4)},
      {"a dropped code point does not end a run", "e" + times(kAcute, 2) + u8(0x200B) + times(kAcute, 3),
       "e" + times(kAcute, 4)},
      {"a lone CR does not end a run", "e" + times(kAcute, 2) + "\r" + times(kAcute, 3), "e" + times(kAcute, 4)},
      {"a letter ends a run", "e" + times(kAcute, 2) + "x" + times(kAcute, 2),
       "e" + times(kAcute, 2) + "x" + times(kAcute, 2)},
      {"marks of other ranges", "a" + u8(0x0483) + u8(0x1AB0) + u8(0x20D0) + u8(0xFE20) + u8(0x0591),
       "a" + u8(0x0483) + u8(0x1AB0) + u8(0x20D0) + u8(0xFE20)},
      {"check mark vanishes", u8(0x2705) + " word", std::string("word")},
      {"variation selector vanishes", u8(0x2665) + u8(0xFE0F), u8(0x2665)},
      {"tag characters vanish", "flag" + u8(0xE0067) + u8(0xE007F), std::string("flag")},
      {"Unicode white space trimmed", u8(0x00A0) + u8(0x2007) + "hi" + u8(0x202F), std::string("hi")},
      {"Unicode white space before LF", "a" + u8(0x3000) + "\nb", std::string("a\nb")},
      {"C0 separators dropped, not trimmed", "a" + u8(0x001C) + "b" + u8(0x001F), std::string("ab")},
      {"bad UTF-8 shows as U+FFFD", std::string("a\xff"), "a" + u8(0xFFFD)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = prepare_post_text(c.input);
    if (const auto* text = std::get_if<std::string>(&c.expected)) {
      // GoogleTest evaluates the streamed part when the assertion fails, so error() is read just
      // when there is an error.
      ASSERT_TRUE(got.has_value()) << display_room_error(got.error());
      EXPECT_EQ(*got, *text);
      // Ties the two functions together: whatever prepare_post_text returns must pass the check
      // for finished text.
      EXPECT_TRUE(post_text_ok(*got));
    } else {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().kind, std::get<K>(c.expected));
    }
  }
}

// Here the text is judged as it stands and nothing is repaired, so a tab, a CRLF or a fifth mark
// fails although prepare_post_text would drop, convert or cut it. Untrimmed spaces are no reason
// to refuse: "   a" passes.
TEST(PostText, OkTable) {
  const struct {
    const char* name;
    // The row with 2001 bytes breaks the character limit as well, since 500 + 1 = 501. The last
    // two rows are malformed UTF-8: C3 lacks its second byte, and ED A0 80 encodes the surrogate
    // 0xD800. Prepare_post_text replaces a bad byte by U+FFFD, whereas this check refuses it.
    std::string input;
    bool ok;
  } cases[] = {
      {"one letter", "a", true},
      {"empty", "", false},
      {"space, line feed, space", " \n ", false},
      {"no-break space only", u8(0x00A0), false},
      {"tab", "a\tb", false},
      {"carriage return", "a\r\nb", false},
      {"zero width space", "a" + u8(0x200B) + "b", false},
      {"forbidden plane-14 tag", "a" + u8(0xE0041), false},
      {"five marks", "e" + times(kAcute, 5), false},
      {"four marks", "e" + times(kAcute, 4), true},
      {"two runs of four", "e" + times(kAcute, 4) + "e" + times(kAcute, 4), true},
      {"20 line feeds", "a" + std::string(20, '\n') + "b", true},
      {"21 line feeds", "a" + std::string(21, '\n') + "b", false},
      {"leading spaces", "   a", true},
      {"space before a line feed and empty lines", "a  \n\n\nb", true},
      {"500 characters", std::string(500, 'x'), true},
      {"501 characters", std::string(501, 'x'), false},
      {"2000 bytes of four-byte characters", times(kGrin, 500), true},
      {"2001 bytes", times(kGrin, 500) + "x", false},
      {"not UTF-8", std::string("a\xc3"), false},
      {"surrogate", std::string("a\xed\xa0\x80"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(post_text_ok(c.input), c.ok) << c.name;
}

}  // namespace
}  // namespace qnmk
