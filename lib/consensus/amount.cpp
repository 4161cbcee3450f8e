#include "qnmk/consensus/amount.hpp"

#include <limits>

#include "qnmk/common/unicode.hpp"

namespace qnmk {

namespace {

constexpr std::size_t kDecimals = 8;

bool all_digits(std::string_view s) noexcept {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<Amount> parse_amount(std::string_view text) {
  // Any bytes may come in: the trim stops at what is not valid UTF-8, and the
  // digit check below refuses every byte that is not ASCII.
  const std::string_view t = trim_white_space(text);

  const std::size_t dot = t.find('.');
  const std::string_view whole_text = dot == std::string_view::npos ? t : t.substr(0, dot);
  const std::string_view frac_text = dot == std::string_view::npos ? std::string_view() : t.substr(dot + 1);
  if (whole_text.empty() && frac_text.empty()) return std::nullopt;
  // Digits only: no sign, no second ".", no space, no separator, no "0x".
  if (!all_digits(whole_text) || !all_digits(frac_text)) return std::nullopt;
  if (frac_text.size() > kDecimals) return std::nullopt;

  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t whole = 0;
  for (char c : whole_text) {
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (whole > (kMax - d) / 10) return std::nullopt;
    whole = whole * 10 + d;
  }
  // Every step is checked: a wrapping multiply or add could land back under
  // the supply cap ("184467440738" wraps to a small number).
  std::uint64_t units = 0;
  if (__builtin_mul_overflow(whole, COIN, &units)) return std::nullopt;

  std::uint64_t frac = 0;
  for (std::size_t i = 0; i < kDecimals; ++i) {
    frac = frac * 10 + (i < frac_text.size() ? static_cast<std::uint64_t>(frac_text[i] - '0') : 0);
  }
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(units, frac, &sum)) return std::nullopt;
  if (sum > MAX_SUPPLY) return std::nullopt;
  return sum;
}

std::string format_amount(Amount units) {
  std::string out = std::to_string(units / COIN);
  std::uint64_t frac = units % COIN;
  if (frac == 0) return out;
  char digits[kDecimals];
  for (std::size_t i = kDecimals; i-- > 0;) {
    digits[i] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
  std::size_t len = kDecimals;
  while (digits[len - 1] == '0') --len;
  out += '.';
  out.append(digits, len);
  return out;
}

}  // namespace qnmk
