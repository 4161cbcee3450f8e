/*
 * Pins down which code points count as hidden, as marks, as letters or as digits, and how a short
 * text is passed or refused with a reason. The character classes are tested over the whole Unicode
 * range, by examples and against ICU. Two functions that clean text are tested by input and
 * output. text_shape_checks looks for a link, an address shape, a long run and words mixing
 * letters with digits, and returns the first reason in that order. check_announcement_text adds
 * the rules on empty, over-long and hidden content.
 */
#include "qnmk/wallet_core/link.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>


namespace qnmk {
namespace {

// Counts copies of s, not characters: the result has n code points only when s is a single one.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Turns a missing reason into readable text, so a failed comparison prints which rule fired, or
// that none did.
std::string show(const std::optional<std::string_view>& r) { return r ? std::string(*r) : std::string("(passes)"); }

TEST(HiddenChars, ListHas470CodePointsIn23Ranges) {
  std::size_t count = 0, ranges = 0;
  bool previous = false;
  // Goes through every code point, so a stray entry anywhere in the table changes the totals
  // below.
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const bool hidden = is_hidden_char(cp);
    count += hidden;
    // A range begins where a hidden code point follows one that is not hidden. U+00AD stands
    // between two visible neighbours, so it makes a range of one.
    if (hidden && !previous) ++ranges;
    previous = hidden;
  }
  // The two totals work together: moving a bound changes the count, and splitting or joining
  // ranges changes the number of ranges.
  EXPECT_EQ(count, 470u);
  EXPECT_EQ(ranges, 23u);
}

TEST(HiddenChars, MembersAndNeighbours) {
  for (char32_t cp : {0x00u, 0x09u, 0x0Au, 0x0Du, 0x1Fu, 0x7Fu, 0x9Fu, 0xADu, 0x34Fu, 0x600u, 0x605u, 0x61Cu, 0x6DDu,
                      0x70Fu, 0x115Fu, 0x1160u, 0x180Bu, 0x180Fu, 0x200Bu, 0x200Fu, 0x2028u, 0x202Eu, 0x2060u, 0x2064u,
                      0x2066u, 0x206Fu, 0x2800u, 0x3164u, 0xFE00u, 0xFE0Fu, 0xFEFFu, 0xFFA0u, 0xFFF9u, 0xFFFBu, 0xE0001u,
                      0xE0020u, 0xE007Fu, 0xE0100u, 0xE01EFu}) {
    // The cast makes the code point print as a hex number, since C++20 does not allow a char32_t
    // to be written to a narrow stream.
    EXPECT_TRUE(is_hidden_char(cp)) << std::hex << static_cast<std::uint32_t>(cp);
  }
  // Neighbours, and the post-only entries that announcements do not hide.
  for (char32_t cp : {0x20u, 0x7Eu, 0xA0u, 0xACu, 0xAEu, 0x300u, 0x34Eu, 0x606u, 0x2065u, 0x2070u, 0xFE10u, 0xFFFCu,
                      0xE0000u, 0xE0002u, 0xE0080u, 0xE01F0u, 0x890u, 0x8E2u, 0x221Au, 0x2611u, 0x2705u, 0x2713u,
                      0x110BDu, 0x13430u, 0x1BCA0u, 0x1D173u, 0x1F5F8u}) {
    // Many of these lie one step outside a range, which catches a bound that is off by one. U+2065
    // is the gap between U+2064 and U+2066, so those two ranges must not be joined.
    EXPECT_FALSE(is_hidden_char(cp)) << std::hex << static_cast<std::uint32_t>(cp);
  }
}

TEST(FilteredMarks, FiveRanges) {
  std::size_t count = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) count += is_filtered_mark(cp);
  // The terms are the sizes of the five ranges, 320 code points together.
  EXPECT_EQ(count, 112u + 80u + 64u + 48u + 16u);
  EXPECT_TRUE(is_filtered_mark(0x0301));
  EXPECT_TRUE(is_filtered_mark(0xFE2F));
  EXPECT_FALSE(is_filtered_mark(0x0483));  // a post mark, not one of these
  EXPECT_FALSE(is_filtered_mark(0x0591));
}

TEST(CharacterClasses, AlphabeticIsTheDerivedProperty) {
  // Alphabetic but not letters: a combining mark, a letter number, a
  // circled letter (So) and a Devanagari vowel sign (Mc).
  for (char32_t cp : {0x0345u, 0x2160u, 0x24B6u, 0x093Eu, 0x61u, 0x5Au, 0x0416u, 0x4E2Du, 0x05D0u}) {
    EXPECT_TRUE(is_text_letter(cp)) << std::hex << static_cast<std::uint32_t>(cp);
    // Whatever counts as a letter must count as alphanumeric as well.
    EXPECT_TRUE(is_text_alphanumeric(cp)) << std::hex << static_cast<std::uint32_t>(cp);
  }
  // Numbers of the three categories are alphanumeric but not letters.
  for (char32_t cp : {0x37u, 0x0663u, 0x06F5u, 0x0966u, 0x00B2u, 0x00BDu, 0x2460u, 0x1D7CEu}) {
    EXPECT_FALSE(is_text_letter(cp)) << std::hex << static_cast<std::uint32_t>(cp);
    EXPECT_TRUE(is_text_alphanumeric(cp)) << std::hex << static_cast<std::uint32_t>(cp);
  }
  for (char32_t cp : {0x2Du, 0x2Eu, 0x20u, 0x5Fu, 0x00A0u, 0x2014u, 0x1F600u}) {
    EXPECT_FALSE(is_text_alphanumeric(cp)) << std::hex << static_cast<std::uint32_t>(cp);
  }
  // The ASCII shortcut agrees with the Unicode data.
  for (char32_t cp = 0; cp < 0x80; ++cp) {
    const auto c = static_cast<UChar32>(cp);
    const auto type = u_charType(c);
    // ICU returns an integer flag, so it is compared with 0 to get a bool that matches the
    // function's result.
    EXPECT_EQ(is_text_letter(cp), u_isUAlphabetic(c) != 0) << static_cast<unsigned>(cp);
    // Alphanumeric means Alphabetic or one of the three number categories: decimal digit, letter
    // number and other number.
    EXPECT_EQ(is_text_alphanumeric(cp), u_isUAlphabetic(c) != 0 || type == U_DECIMAL_DIGIT_NUMBER ||
                                            type == U_LETTER_NUMBER || type == U_OTHER_NUMBER)
        << static_cast<unsigned>(cp);
  }
}

TEST(StripHiddenChars, DropsHiddenAndCutsRunsOfMarks) {
  const std::string acute = "\u0301";
  struct Case {
    std::string in, out;
  };
  // At most two marks in a row are kept, and any visible character that is not such a mark starts
  // the count again. For e, acute, U+200B, acute, acute: the first acute makes 1, U+200B is
  // dropped with the count still at 1, the next acute makes 2 and stays, and the last is dropped.
  // U+034F is both hidden and in a mark range; the hidden rule takes precedence, so it uses up
  // none of the two places.
  const std::vector<Case> cases = {
      {"plain text, nothing to drop", "plain text, nothing to drop"},
      {"caf\u00e9 e" + repeat(acute, 2) + " \u00a0", "caf\u00e9 e" + repeat(acute, 2) + " \u00a0"},
      {"a\u200bb\u202ec\ufeff", "abc"},
      {"a\tb\nc\x7f", "abc"},
      {"e" + repeat(acute, 5), "e" + repeat(acute, 2)},
      // A dropped hidden code point neither ends nor extends the run.
      {"e" + acute + "\u200b" + acute + acute, "e" + repeat(acute, 2)},
      // U+034F lies inside the first mark range but is hidden.
      {"e" + acute + "\u034f" + acute, "e" + repeat(acute, 2)},
      {"e" + repeat(acute, 2) + "x" + repeat(acute, 2), "e" + repeat(acute, 2) + "x" + repeat(acute, 2)},
      // Marks of other ranges do not count.
      {"e\u0483\u0483\u0483", "e\u0483\u0483\u0483"},
      {"\U000e0041\U000e0100x", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_hidden_chars(c.in), c.out) << c.in;
}

TEST(FoldLookalikeMarks, MapsTheTableOnly) {
  // These dots take two or three bytes in UTF-8 and become one byte, so folding can shorten a text
  // and byte offsets do not carry over.
  for (const char* dot : {"\u0701", "\u0702", "\u2024", "\u3002", "\ufe52", "\uff0e", "\uff61"}) {
    EXPECT_EQ(fold_lookalike_marks(std::string("a") + dot + "b"), "a.b") << dot;
  }
  for (const char* at : {"\ufe6b", "\uff20"}) EXPECT_EQ(fold_lookalike_marks(std::string("a") + at + "b"), "a@b");
  // Text that is plain ASCII comes back unchanged, including real dots and at signs.
  const std::string ascii = "Plain ASCII: a.b@c, 1.2.3 / \\ ~";
  EXPECT_EQ(fold_lookalike_marks(ascii), ascii);
  // Near neighbours stay.
  EXPECT_EQ(fold_lookalike_marks("\u0700\u3001\uff0c\u2025"), "\u0700\u3001\uff0c\u2025");
}

TEST(CheckAnnouncementText, LengthAndHiddenRules) {
  const std::string acute = "\u0301";
  struct Case {
    std::string text;
    std::optional<std::string_view> reason;
  };
  // A case without a reason must pass. "ab " repeated 133 times is 399 code points, so one more
  // letter reaches 400 and two reach 401; "é " repeated 200 times is 400 code points but 600
  // bytes. The spaces keep the words short, so the long-run rule cannot interfere. Line breaks and
  // tabs are refused as hidden characters, even at the end of the text. A third mark in a row is
  // refused here, where strip_hidden_chars would just drop it.
  const std::vector<Case> cases = {
      {"", TEXT_EMPTY},
      {"   ", TEXT_EMPTY},
      {" \u00a0\u3000 ", TEXT_EMPTY},
      // 400 code points pass and 401 fail, counting code points, not bytes.
      {repeat("ab ", 133) + "a", std::nullopt},
      {repeat("ab ", 133) + "ab", TEXT_OVER_400},
      {repeat("\u00e9 ", 200), std::nullopt},
      {repeat("\u00e9 ", 200) + "x", TEXT_OVER_400},
      {"a\nb", TEXT_HIDDEN},
      {"update now\n", TEXT_HIDDEN},
      {"a\tb", TEXT_HIDDEN},
      {"a\rb", TEXT_HIDDEN},
      {"a\u200bb", TEXT_HIDDEN},
      {"a\u202eb", TEXT_HIDDEN},
      {"\ufeffupdate", TEXT_HIDDEN},
      {"a\u00adb", TEXT_HIDDEN},
      {"flag \U000e0067", TEXT_HIDDEN},
      {"e" + repeat(acute, 3), TEXT_HIDDEN},
      {"e" + repeat(acute, 2), std::nullopt},
      // White space that is not hidden may lead and trail.
      {"  update now \u00a0", std::nullopt},
      // Bytes that are not UTF-8 never pass.
      {"bad \xff byte", TEXT_HIDDEN},
      // The order shows: hidden is reported before a link.
      {"www.example\u200b", TEXT_HIDDEN},
  };
  for (const auto& c : cases) EXPECT_EQ(show(check_announcement_text(c.text)), show(c.reason)) << c.text;
}

TEST(TextShapeChecks, Link) {
  const std::vector<std::string> links = {
      "see https://example",  "ftp://host", "go to WWW.example", "Www.x",         "write to team@example",
      "write to team\uff20x", "a\ufe6bb",   "join www\uff0ex",   "x://y and more",
  };
  for (const auto& t : links) EXPECT_EQ(show(text_shape_checks(t)), std::string(TEXT_LINK)) << t;
  // Near misses, such as a space between the slashes or only two w. Only the link reason is ruled
  // out here; another rule may still refuse the text.
  for (const std::string t : {"http:/ /x", "ww.x", "w w w . x", "a colon: and a slash / here"}) {
    EXPECT_NE(show(text_shape_checks(t)), std::string(TEXT_LINK)) << t;
  }
}

TEST(TextShapeChecks, WebOrIpAddressShape) {
  // A name needs two or more letters straight after a dot that follows a letter or digit, so
  // "9.ab" and "see.Above" both fail. An IP address needs four numbers joined by dots, and a fifth
  // does not rescue it.
  const std::vector<std::string> fail = {
      "name.tld",
      "name\u3002tld",
      "see.Above",
      "end.Next",
      "1.2.3.4",
      "10.0.0.255",
      "x 1.2.3.4.5 y",
      "go to a-b.cd now",
      "\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444",  // Cyrillic name.tld
      "a.\u24b6\u24b7",                                  // circled letters are Alphabetic
      "9.ab",
  };
  for (const auto& t : fail) EXPECT_EQ(show(text_shape_checks(t)), std::string(TEXT_WEB_OR_IP)) << t;
  // Each misses the shape by a little. "a.b" has one letter after the dot, "3.5kg" has a digit
  // there, and "Done. Next" has a space. "1.2.3" has only three numbers, and in "1234.1.2.3" the
  // first is too long to be part of an address.
  const std::vector<std::string> pass = {
      "update to version 1.2.3",
      "e.g. this one",
      "fixes, bugs etc.",
      "weighs 3.5kg",
      "a.b",
      "Done. Next step",
      "...",
      "a..bc",  // the piece after "a" is empty
      "1234.1.2.3",
      "v1.2.3.4",
      "1.2.3.a4",
      "\u0661.\u0662.\u0663.\u0664",  // Arabic-Indic digits are not ASCII digits
      "a.\u00b2b",
  };
  for (const auto& t : pass) EXPECT_EQ(show(text_shape_checks(t)), "(passes)") << t;
}

TEST(TextShapeChecks, LongRun) {
  EXPECT_EQ(show(text_shape_checks(repeat("x", 24))), "(passes)");
  EXPECT_EQ(show(text_shape_checks(repeat("x", 25))), std::string(TEXT_LONG_RUN));
  // 41 characters in all, but the hyphen splits them into two runs of 20. The underscore in the
  // next line does the same.
  EXPECT_EQ(show(text_shape_checks(repeat("x", 20) + "-" + repeat("x", 20))), "(passes)");
  EXPECT_EQ(show(text_shape_checks(repeat("x", 20) + "_" + repeat("x", 20))), "(passes)");
  // Letters and numbers of other scripts are alphanumeric too.
  const std::vector<std::string> long_runs = {
      repeat("\u0436", 25),                       // Cyrillic
      repeat("\u4e2d", 25),                       // Han
      repeat("\u0663", 25),                       // Arabic-Indic digits
      repeat("x", 12) + repeat("\u03b1", 13),     // Latin then Greek
      repeat("7", 24) + "\u00b2",                 // a superscript two (No)
      repeat("a", 24) + "\u2160",                 // a Roman numeral (Nl)
  };
  for (const auto& t : long_runs) EXPECT_EQ(show(text_shape_checks(t)), std::string(TEXT_LONG_RUN)) << t;
  // The limit counts code points: these 24 letters take 48 bytes and still pass.
  EXPECT_EQ(show(text_shape_checks(repeat("\u0436", 24))), "(passes)");
}

TEST(TextShapeChecks, WordsMixingLettersAndDigits) {
  struct Case {
    std::string text;
    bool fails;
  };
  // Only words holding both a letter and an ASCII digit count, and the text fails once their
  // alphanumerics add up to 20. So 10 + 10 fails and 10 + 9 passes, as do five words of 4 against
  // four. With brackets counted, the 19 of the fourth case would pass the limit. Once one ASCII
  // digit has made a word mixed, its other digits count too: "fghij", four Arabic-Indic digits and
  // a 0 give 10.
  const std::vector<Case> cases = {
      {"abcde12345 fghij67890", true},   // 10 + 10
      {"abcde12345 fghi67890", false},   // 10 + 9
      {"12345678901234567890 abcdefghijklmnopqrstuvw", false},  // digits only, letters only
      {"(abcde12345) [fghi67890]!", false},  // the brackets are not counted
      {"(abcde12345) [fghij67890]!", true},
      {repeat("ab-12 ", 4), false},  // 4 each: the hyphen is not alphanumeric
      {repeat("ab-12 ", 5), true},
      // Only ASCII digits make a word mixed.
      {"abcde\u0661\u0662\u0663\u0664\u0665 fghij\u0666\u0667\u0668\u0669\u0660", false},
      {"abcde12345 fghij\u0666\u0667\u0668\u06690", true},
      {"\u0436\u0436\u0436\u0436\u043612345 \u0436\u0436\u0436\u0436\u043667890", true},  // Cyrillic letters count
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show(text_shape_checks(c.text)), c.fails ? std::string(TEXT_MIXED_WORDS) : "(passes)") << c.text;
  }
}

TEST(TextShapeChecks, FirstFailingStepWins) {
  // Each text here breaks at least two rules, so the result shows their order: the x run alone
  // would be a long run, but the link is found first.
  EXPECT_EQ(show(text_shape_checks("https://" + repeat("x", 30))), std::string(TEXT_LINK));
  EXPECT_EQ(show(text_shape_checks("name.tld " + repeat("x", 30))), std::string(TEXT_WEB_OR_IP));
  // 26 characters in one run, and 26 + 10 in mixed words: the long run is reported first.
  EXPECT_EQ(show(text_shape_checks(repeat("x1", 13) + " abcde12345")), std::string(TEXT_LONG_RUN));
  EXPECT_EQ(show(check_announcement_text("see www." + repeat("x", 30))), std::string(TEXT_LINK));
}

TEST(CheckAnnouncementText, OrdinaryAnnouncementsPass) {
  // Everyday texts that come close to a rule. "1.4.2" has three numbers, not four, and the Chinese
  // sentence, written without spaces, has a run of 10 letters before its comma, well under 25.
  for (const std::string t : {
           "Please update to 1.4.2: it fixes a crash when sending.",
           "Wartung am Montag, 10:00 Uhr \u2014 bitte aktualisieren",
           "\u8bf7\u5c3d\u5feb\u66f4\u65b0\u5230\u6700\u65b0\u7248\u672c\u3001\u8c22\u8c22",
           "\u0627\u0644\u0631\u062c\u0627\u0621 \u0627\u0644\u062a\u062d\u062f\u064a\u062b",
           "Release v2 is out (see the app's About page)",
       }) {
    EXPECT_EQ(show(check_announcement_text(t)), "(passes)") << t;
  }
}

}  // namespace
}  // namespace qnmk
