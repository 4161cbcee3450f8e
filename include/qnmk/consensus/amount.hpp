// Amounts in base units (100000000 to the coin) and their text form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qnmk {

using Amount = std::uint64_t;

inline constexpr Amount COIN = 100000000;
inline constexpr Amount MAX_SUPPLY = 2100000000000000;

// Trimmed of White_Space; an integer part and at most eight decimals after
// the first "."; at most MAX_SUPPLY. None on any failure.
std::optional<Amount> parse_amount(std::string_view text);
// Whole coins, then "." and the decimals without trailing zeros (if any).
std::string format_amount(Amount units);

}  // namespace qnmk
