// Hex text: the decoders against a model (odd length first, then the
// length, then the first bad digit and its position), and the round trip
// through the lower-case encoder; hash32_from_hex and display_hash32 alike.
#include <array>
#include <optional>
#include <string>

#include "fuzz_check.hpp"
#include "qnmk/common/hex.hpp"
#include "qnmk/consensus/hash.hpp"

using namespace qnmk;

namespace {

int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first failure hex_decode_into(text, out of `want` bytes) must report;
// want = none for hex_decode, which takes any even length.
std::optional<HexError> model(std::string_view text, std::optional<std::size_t> want) {
  if (text.size() % 2 != 0) return HexError{HexError::Kind::OddLength};
  if (want && text.size() != 2 * *want) return HexError{HexError::Kind::InvalidStringLength};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (digit(text[i]) < 0) return HexError{HexError::Kind::InvalidCharacter, static_cast<std::uint8_t>(text[i]), i};
  }
  return std::nullopt;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = fuzz::ascii_lower(c);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  for (std::size_t i = 0; i < text.size(); ++i) FUZZ_CHECK(hex_digit_value(text[i]) == digit(text[i]));

  const auto decoded = hex_decode(text);
  const auto expected = model(text, std::nullopt);
  if (expected) {
    FUZZ_CHECK(!decoded && decoded.error() == *expected);
    FUZZ_CHECK(!display_hex_error(decoded.error()).empty());
  } else {
    FUZZ_CHECK(decoded && decoded->size() == text.size() / 2);
    FUZZ_CHECK(hex_encode(*decoded) == lower(text));
    for (std::size_t i = 0; i < decoded->size(); ++i) {
      FUZZ_CHECK((*decoded)[i] == digit(text[2 * i]) * 16 + digit(text[2 * i + 1]));
    }
  }

  // Into a fixed buffer: the length is judged between the two other rules.
  for (const std::size_t want : {text.size() / 2, std::size_t{32}}) {
    std::vector<std::uint8_t> out(want);
    const auto into = hex_decode_into(text, out);
    const auto expected_into = model(text, want);
    if (expected_into) {
      FUZZ_CHECK(!into && into.error() == *expected_into);
    } else {
      FUZZ_CHECK(into && decoded && out == *decoded);
    }
  }

  const auto h = hash32_from_hex(text);
  FUZZ_CHECK(h.has_value() == (text.size() == 64 && !expected));
  if (h) {
    FUZZ_CHECK(display_hash32(*h) == lower(text));
    FUZZ_CHECK(hash32_from_hex(display_hash32(*h)) == h);
  }
  if (!text.empty()) FUZZ_CHECK(!char_literal(static_cast<std::uint8_t>(text[0])).empty());
  return 0;
}
