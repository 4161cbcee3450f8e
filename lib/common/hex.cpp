/*
 * Converts between bytes and hex text, and words the errors that decoding returns. Encoding writes
 * lower case, while decoding takes either case. Both decoders check the length first and then
 * share one digit loop, which relies on those checks for its bounds.
 */
#include "qnmk/common/hex.hpp"

#include "qnmk/common/unicode.hpp"

namespace qnmk {

namespace {
constexpr char kDigits[] = "0123456789abcdef";
}

// Gives 0 to 15, or -1 for anything else, so callers need only a sign test to spot a bad digit.
int hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string char_literal(std::uint8_t byte) {
  std::string out = "'";
  append_debug_escaped(out, byte, U'\'');
  out += '\'';
  return out;
}

std::string display_hex_error(const HexError& e) {
  switch (e.kind) {
    case HexError::Kind::OddLength: return "Odd number of digits";
    case HexError::Kind::InvalidStringLength: return "Invalid string length";
    case HexError::Kind::InvalidCharacter:
      return "Invalid character " + char_literal(e.byte) + " at position " + std::to_string(e.index);
  }
  return {};
}

// The caller provides at least 2 * bytes.size() characters in out; byte 0x3f becomes '3' and then
// 'f'.
void hex_encode_into(std::span<const std::uint8_t> bytes, std::span<char> out) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  std::string out(bytes.size() * 2, '\0');
  hex_encode_into(bytes, out);
  return out;
}

namespace {

// The caller has sized out to half the text. Bytes decoded before a bad digit stay written, so
// after a failed hex_decode_into the target may be partly overwritten.
std::expected<void, HexError> decode_digits(std::string_view text, std::uint8_t* out) {
  for (std::size_t i = 0; i < text.size(); i += 2) {  // text.size() is even
    int hi = hex_digit_value(text[i]);
    if (hi < 0) {
      return std::unexpected(HexError{HexError::Kind::InvalidCharacter, static_cast<std::uint8_t>(text[i]), i});
    }
    int lo = hex_digit_value(text[i + 1]);
    if (lo < 0) {
      return std::unexpected(
          HexError{HexError::Kind::InvalidCharacter, static_cast<std::uint8_t>(text[i + 1]), i + 1});
    }
    out[i / 2] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return {};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, HexError> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::unexpected(HexError{HexError::Kind::OddLength});
  std::vector<std::uint8_t> out(text.size() / 2);
  if (auto r = decode_digits(text, out.data()); !r) return std::unexpected(r.error());
  return out;
}

std::expected<void, HexError> hex_decode_into(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() % 2 != 0) return std::unexpected(HexError{HexError::Kind::OddLength});
  // The text has to fill out exactly: "abcd" fits a span of two bytes and no other size.
  if (text.size() / 2 != out.size()) return std::unexpected(HexError{HexError::Kind::InvalidStringLength});
  return decode_digits(text, out.data());
}

}  // namespace qnmk
