// Bech32m (BIP-350: the BIP-173 character set, prefix rules and checksum
// generator with the constant 0x2bc830a3), at the level addresses need it:
// the prefix rules, the checksum, the character check and the bit-group
// conversions. The address rules themselves live in address.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qnmk::bech32m {

inline constexpr std::uint32_t CONSTANT = 0x2bc830a3;
inline constexpr std::size_t MAX_LENGTH = 1023;
inline constexpr std::size_t CHECKSUM_LENGTH = 6;
inline constexpr std::size_t MAX_PREFIX_LENGTH = 83;

// 1 to 83 characters, each ASCII 33 to 126, not mixing upper- and lower-case letters.
bool valid_prefix(std::string_view prefix) noexcept;

// The prefix lower-cased, "1", the 5-bit groups as characters and the six
// checksum characters. The caller has checked the prefix.
std::string encode(std::string_view prefix, std::span<const std::uint8_t> groups);

// A text that passed the character, prefix, length and checksum checks.
struct Decoded {
  std::string_view prefix;          // as written (not lower-cased)
  std::vector<std::uint8_t> groups;  // the 5-bit data groups, checksum removed
};

// The checks, in this order: the last "1" separates (none: fail); every
// character after it is a data character in either case and the text mixes
// no upper- and lower-case letters; the prefix meets the prefix rules; at
// most MAX_LENGTH bytes and at least six characters after the separator;
// the Bech32m checksum holds. Any failure is none.
std::optional<Decoded> decode(std::string_view text);

// Bytes as 5-bit groups, most significant bit first, the last group padded with zeros.
std::vector<std::uint8_t> bytes_to_groups(std::span<const std::uint8_t> bytes);
// 5-bit groups as bytes, most significant bit first; bits at the end that
// do not fill a byte are dropped unchecked.
std::vector<std::uint8_t> groups_to_bytes(std::span<const std::uint8_t> groups);

}  // namespace qnmk::bech32m
