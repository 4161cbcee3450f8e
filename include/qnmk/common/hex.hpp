// Hex text: written in lower case, read in either case.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qnmk {

struct HexError {
  enum class Kind : std::uint8_t { OddLength, InvalidStringLength, InvalidCharacter };
  Kind kind;
  std::uint8_t byte = 0;    // InvalidCharacter: the offending byte
  std::size_t index = 0;    // InvalidCharacter: its position, from 0

  bool operator==(const HexError&) const = default;
};

// "Odd number of digits", "Invalid string length", or
// "Invalid character 'g' at position 4" (the byte shown as a character literal).
std::string display_hex_error(const HexError& e);

// A character literal for one byte taken as the code point U+0000..U+00FF:
// 'g', '\n', '\'', '\u{7f}', 'é'.
std::string char_literal(std::uint8_t byte);

std::string hex_encode(std::span<const std::uint8_t> bytes);
void hex_encode_into(std::span<const std::uint8_t> bytes, std::span<char> out);  // out: 2 * bytes.size()

// Pairs of digits to bytes, the first digit high. Odd length first, then the
// digits in order.
std::expected<std::vector<std::uint8_t>, HexError> hex_decode(std::string_view text);

// Decodes into exactly out.size() bytes: odd length first, then a length
// other than 2 * out.size() (InvalidStringLength), then the digits. `out` is
// left partly written on failure; callers holding secrets wipe it.
std::expected<void, HexError> hex_decode_into(std::string_view text, std::span<std::uint8_t> out);

// The value of one hex digit, or -1.
int hex_digit_value(char c) noexcept;

}  // namespace qnmk
