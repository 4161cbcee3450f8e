/*
 * Checks conversion between bytes and hex text, and the wording of the errors. Decoding looks for
 * problems in a fixed order: odd length, then a length that does not fit a fixed-size output, then
 * the first character that is not a digit. Only that last kind carries a byte and its position,
 * and char_literal's quoting rules decide how the byte is shown.
 */
#include "qnmk/common/hex.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace qnmk {
namespace {

using Kind = HexError::Kind;

TEST(Hex, EncodesLowerCase) {
  const std::vector<std::uint8_t> in = {0x00, 0x01, 0xab, 0xcd, 0xef, 0xff};
  EXPECT_EQ(hex_encode(in), "0001abcdefff");
  EXPECT_EQ(hex_encode({}), "");
  std::array<char, 4> out{};
  const std::array<std::uint8_t, 2> two = {0x9a, 0x0f};
  // The output holds exactly two characters per input byte with no room for a terminator, so the
  // string below is built from an explicit size.
  hex_encode_into(two, out);
  EXPECT_EQ(std::string(out.data(), out.size()), "9a0f");
}

TEST(Hex, DecodesEitherCase) {
  EXPECT_EQ(hex_decode("0001AbcDEFff"), (std::vector<std::uint8_t>{0x00, 0x01, 0xab, 0xcd, 0xef, 0xff}));
  EXPECT_EQ(hex_decode(""), std::vector<std::uint8_t>{});
  // Covers all 256 byte values, including those that become negative where char is signed; every
  // non-digit must give a negative result.
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    const bool digit = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
    EXPECT_EQ(hex_digit_value(ch) >= 0, digit) << c;
  }
  EXPECT_EQ(hex_digit_value('7'), 7);
  EXPECT_EQ(hex_digit_value('b'), 11);
  EXPECT_EQ(hex_digit_value('F'), 15);
}

TEST(Hex, DecodeFailuresInOrder) {
  struct Case {
    std::string text;
    HexError error;
  };
  // Nothing is skipped or stripped. In "0x00" the 0 is a good digit and x fails at position 1; "00
  // 1" has an even length, so it gets as far as the space at position 2.
  const Case cases[] = {
      {"abc", {Kind::OddLength}},
      {"g", {Kind::OddLength}},  // odd length before the digits
      {"zz", {Kind::InvalidCharacter, 'z', 0}},
      {"0g", {Kind::InvalidCharacter, 'g', 1}},
      {"0x00", {Kind::InvalidCharacter, 'x', 1}},
      {"00 1", {Kind::InvalidCharacter, ' ', 2}},
      {"0000g0", {Kind::InvalidCharacter, 'g', 4}},
      {"00\xc3\xa9", {Kind::InvalidCharacter, 0xc3, 2}},  // positions count bytes
  };
  for (const auto& c : cases) {
    auto got = hex_decode(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error(), c.error) << c.text;
  }
}

TEST(Hex, DecodeIntoExactLength) {
  // Two bytes of output need exactly four digits, so "ab" is too short and "abcdef" too long. "zz"
  // is reported for its length although its digits are bad as well.
  std::array<std::uint8_t, 2> out{};
  struct Case {
    std::string text;
    HexError error;
  };
  const Case cases[] = {
      {"abc", {Kind::OddLength}},                                                // odd first
      {"zzz", {Kind::OddLength}},          {"ab", {Kind::InvalidStringLength}},  // then the length
      {"zz", {Kind::InvalidStringLength}}, {"abcdef", {Kind::InvalidStringLength}},
      {"", {Kind::InvalidStringLength}},   {"abzz", {Kind::InvalidCharacter, 'z', 2}},  // then the digits
  };
  for (const auto& c : cases) {
    auto got = hex_decode_into(c.text, out);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error(), c.error) << c.text;
  }
  ASSERT_TRUE(hex_decode_into("BEef", out).has_value());
  EXPECT_EQ(out, (std::array<std::uint8_t, 2>{0xbe, 0xef}));
}

TEST(Hex, ErrorTexts) {
  EXPECT_EQ(display_hex_error({Kind::OddLength}), "Odd number of digits");
  EXPECT_EQ(display_hex_error({Kind::InvalidStringLength}), "Invalid string length");
  EXPECT_EQ(display_hex_error({Kind::InvalidCharacter, 'g', 4}), "Invalid character 'g' at position 4");
  // The offending byte 0xc3 is shown as the character U+00C3, which is C3 83 in UTF-8. The input's
  // own pair C3 A9 is not put back together.
  EXPECT_EQ(display_hex_error(hex_decode("00\xc3\xa9").error()), "Invalid character '\xc3\x83' at position 2");
  EXPECT_EQ(display_hex_error({Kind::InvalidCharacter, '\n', 0}), "Invalid character '\\n' at position 0");
}

// A byte is shown as the character U+0000..U+00FF in a character literal:
// printable ones as themselves, the rest escaped.
TEST(Hex, CharLiterals) {
  const std::pair<int, std::string> cases[] = {
      {'g', "'g'"},         {' ', "' '"},         {'"', "'\"'"},       {'\'', "'\\''"},
      {'\\', "'\\\\'"},     {'\0', "'\\0'"},      {'\t', "'\\t'"},     {'\n', "'\\n'"},
      {'\r', "'\\r'"},      {0x01, "'\\u{1}'"},   {0x1b, "'\\u{1b}'"}, {0x7f, "'\\u{7f}'"},
      {0x80, "'\\u{80}'"},  {0x9f, "'\\u{9f}'"},  {0xa0, "'\\u{a0}'"},  // no-break space is not shown as itself
      {0xa1, "'\xc2\xa1'"}, {0xad, "'\\u{ad}'"},                        // soft hyphen
      {0xe9, "'\xc3\xa9'"}, {0xff, "'\xc3\xbf'"},
  };
  for (const auto& [byte, literal] : cases) EXPECT_EQ(char_literal(static_cast<std::uint8_t>(byte)), literal) << byte;
}

}  // namespace
}  // namespace qnmk
