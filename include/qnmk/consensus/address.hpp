// Addresses: Bech32m over a version byte 0 and a 32-byte lock hash.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "qnmk/common/error.hpp"
#include "qnmk/consensus/hash.hpp"

namespace qnmk {

struct AddressError {
  enum class Kind : std::uint8_t { Malformed, WrongNetwork, UnsupportedVersion, WrongLength, InvalidHrp };
  Kind kind;
  std::string expected;    // WrongNetwork: the expected prefix as the caller gave it
  std::uint8_t version = 0;  // UnsupportedVersion

  bool operator==(const AddressError&) const = default;
};

std::string display_address_error(const AddressError& e);
inline Error to_error(const AddressError& e) { return Error::message(display_address_error(e)); }

std::expected<std::string, AddressError> encode_address(std::string_view prefix, const Hash32& lock_hash);
std::expected<Hash32, AddressError> decode_address(std::string_view expected_prefix, std::string_view text);

}  // namespace qnmk
