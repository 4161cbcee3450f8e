// Amount texts: parse_amount against the parsing steps written out with
// 128-bit arithmetic, and format_amount read back for every value.
#include <cstring>
#include <string>

#include "fuzz_check.hpp"
#include "qnmk/common/unicode.hpp"
#include "qnmk/consensus/amount.hpp"

using namespace qnmk;

namespace {

// Splits at the first dot, so a second dot ends up in frac and fails the digit test. One side may
// be empty but not both: "5." and ".5" pass, "." does not. Signs and inner spaces fail as
// non-digits.
std::optional<Amount> model(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  const std::size_t dot = t.find('.');
  const std::string_view whole = t.substr(0, dot);
  const std::string_view frac = dot == std::string_view::npos ? std::string_view{} : t.substr(dot + 1);
  if (whole.empty() && frac.empty()) return std::nullopt;
  for (const std::string_view part : {whole, frac}) {
    for (const char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
    }
  }
  if (frac.size() > 8) return std::nullopt;
  unsigned __int128 w = 0;
  for (const char c : whole) {
    w = w * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit keeps w within 64 bits before the next multiplication, so the
    // 128-bit value cannot wrap however many digits the text has.
    if (w > UINT64_MAX) return std::nullopt;
  }
  unsigned __int128 f = 0;
  // Missing places count as zeros: "1.5" gives f = 50000000.
  for (std::size_t i = 0; i < 8; ++i) f = f * 10 + (i < frac.size() ? static_cast<unsigned>(frac[i] - '0') : 0);
  const unsigned __int128 units = w * COIN + f;
  if (units > MAX_SUPPLY) return std::nullopt;
  return static_cast<Amount>(units);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  const auto parsed = parse_amount(text);
  FUZZ_CHECK(parsed == model(text));
  if (parsed) FUZZ_CHECK(parse_amount(format_amount(*parsed)) == parsed);

  if (size >= 8) {
    Amount units;
    std::memcpy(&units, data, sizeof units);
    const std::string shown = format_amount(units);
    FUZZ_CHECK(!shown.empty() && shown.back() != '.' && (shown.find('.') == std::string::npos || shown.back() != '0'));
    const auto back = parse_amount(shown);
    // Raw bytes can exceed MAX_SUPPLY. Such a value still formats, but the parser must refuse the
    // text.
    FUZZ_CHECK(units > MAX_SUPPLY ? !back : back == units);
  }
  return 0;
}
