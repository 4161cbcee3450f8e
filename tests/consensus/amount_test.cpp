/*
 * Checks the two directions between decimal coin text and integer units, where one coin is 10^8
 * units. One table pairs texts with the units parse_amount must give, or with a refusal, and
 * another pairs units with the text format_amount must print. The last test joins the two by
 * feeding formatted values back through the parser.
 */
#include "qnmk/consensus/amount.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qnmk {
namespace {

struct ParseCase {
  std::string text;
  // nullopt means the text must be refused, which differs from a valid zero amount such as "0".
  std::optional<Amount> want;
};

TEST(ParseAmount, Table) {
  const ParseCase cases[] = {
      {"10", 1000000000},
      {"10.", 1000000000},
      {"10.0", 1000000000},
      {" 10 ", 1000000000},
      {".5", 50000000},
      {"0.00000001", 1},
      {"0", 0},
      {"0.", 0},
      {"007.5", 750000000},
      {"1.23456789", 123456789},
      {"1.05", 105000000},
      {"21000000", 2100000000000000},
      {"21000000.00000000", 2100000000000000},
      {"\t\n10\r\n", 1000000000},
      {"\xc2\xa0" "10\xc2\xa0", 1000000000},          // no-break spaces
      {"\xe3\x80\x80" "2.5\xe2\x80\xa8", 250000000},  // ideographic space, line separator
      {"", std::nullopt},
      {" ", std::nullopt},
      {".", std::nullopt},
      {" . ", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1e8", std::nullopt},
      {"1,5", std::nullopt},
      {"1 000", std::nullopt},
      {"0x10", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1..", std::nullopt},
      {"1.-5", std::nullopt},
      {"0.000000001", std::nullopt},
      {"1.234567891", std::nullopt},
      {"21000000.00000001", std::nullopt},
      {"21000001", std::nullopt},
      // Overflow of the multiply: 184467440738 * 10^8 would wrap to 90448384 units, under the cap.
      {"184467440738", std::nullopt},
      // Overflow of the add: 184467440737 coins fit, the fraction pushes the sum past 2^64.
      {"184467440737.09551616", std::nullopt},
      // Overflow of the integer part itself.
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"\xef\xbc\x91", std::nullopt},  // full-width digit one
      {"\xff" "1", std::nullopt},      // not UTF-8
      {"1\xe2\x80", std::nullopt},     // a cut multi-byte sequence at the end
  };
  for (const auto& c : cases) {
    // Both sides are optionals, so a wrong refusal fails the row just like a wrong number.
    EXPECT_EQ(parse_amount(c.text), c.want) << "text: \"" << c.text << "\"";
  }
}

TEST(FormatAmount, Table) {
  // 150000000 units split into 1 coin and a remainder of 50000000, whose trailing zeros are
  // dropped to give "1.5"; a zero remainder drops the point too. The last row lies far above the
  // cap that parsing enforces, since formatting has none.
  const std::pair<Amount, std::string> cases[] = {
      {0, "0"},
      {1, "0.00000001"},
      {150000000, "1.5"},
      {100000000, "1"},
      {2100000000000000, "21000000"},
      {123450000, "1.2345"},
      {100000001, "1.00000001"},
      {10000000, "0.1"},
      {18446744073709551615ULL, "184467440737.09551615"},
  };
  for (const auto& [units, text] : cases) EXPECT_EQ(format_amount(units), text) << units;
}

TEST(FormatAmount, ParsesBackToTheSameValue) {
  const Amount values[] = {0, 1, 9, 10, 99999999, 100000000, 100000001, 123456789, 1999999999999999,
                           2099999999999999, 2100000000000000};
  for (Amount v : values) EXPECT_EQ(parse_amount(format_amount(v)), v) << v;
  // The values run 1, 10, 73, 514 and so on; the bound keeps v * 7 within MAX_SUPPLY.
  for (Amount v = 1; v <= MAX_SUPPLY / 7; v = v * 7 + 3) EXPECT_EQ(parse_amount(format_amount(v)), v) << v;
}

}  // namespace
}  // namespace qnmk
