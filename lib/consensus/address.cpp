/*
 * Turns a 32-byte lock hash into prefixed bech32m text and back. The payload is one version byte
 * followed by the hash, 33 bytes in all. Decoding checks in a fixed order, namely the expected
 * prefix, the form and checksum of the text, the network, the version and the length, and the
 * first failure picks the error.
 */
#include "qnmk/consensus/address.hpp"

#include <algorithm>
#include <array>

#include "qnmk/consensus/bech32m.hpp"

namespace qnmk {

namespace {

constexpr std::uint8_t kAddressVersion = 0;
constexpr std::size_t kPayloadLength = 33;

std::unexpected<AddressError> address_error(AddressError::Kind kind) { return std::unexpected(AddressError{kind, {}, 0}); }

// Letters are compared without regard to case, because decode hands back the prefix as it was
// typed and an address wholly in capitals is valid.
bool same_prefix(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string display_address_error(const AddressError& e) {
  switch (e.kind) {
    case AddressError::Kind::Malformed: return "not a valid Quenmark address (bad characters or checksum)";
    case AddressError::Kind::WrongNetwork:
      return "address is for a different network (expected prefix `" + e.expected + "`)";
    case AddressError::Kind::UnsupportedVersion: return "unsupported address version " + std::to_string(e.version);
    case AddressError::Kind::WrongLength: return "address payload has the wrong length";
    case AddressError::Kind::InvalidHrp: return "invalid network prefix";
  }
  return "";
}

std::expected<std::string, AddressError> encode_address(std::string_view prefix, const Hash32& lock_hash) {
  if (!bech32m::valid_prefix(prefix)) return address_error(AddressError::Kind::InvalidHrp);
  // The version byte and the hash are converted to 5-bit groups as one
  // 33-byte string, not as a separate version group.
  std::array<std::uint8_t, kPayloadLength> payload{};
  payload[0] = kAddressVersion;
  std::copy(lock_hash.begin(), lock_hash.end(), payload.begin() + 1);
  // The 33 bytes are 264 bits and so make 53 groups, the last one padded with a single zero bit.
  std::string text = bech32m::encode(prefix, bech32m::bytes_to_groups(payload));
  // encode sets no limit on length, so a prefix that makes the text too long for decode is caught
  // here.
  if (text.size() > bech32m::MAX_LENGTH) return address_error(AddressError::Kind::Malformed);
  return text;
}

std::expected<Hash32, AddressError> decode_address(std::string_view expected_prefix, std::string_view text) {
  if (!bech32m::valid_prefix(expected_prefix)) return address_error(AddressError::Kind::InvalidHrp);
  // Well-formedness is settled before the network is looked at.
  auto decoded = bech32m::decode(text);
  if (!decoded) return address_error(AddressError::Kind::Malformed);
  if (!same_prefix(decoded->prefix, expected_prefix)) {
    return std::unexpected(AddressError{AddressError::Kind::WrongNetwork, std::string(expected_prefix), 0});
  }
  const std::vector<std::uint8_t> payload = bech32m::groups_to_bytes(decoded->groups);
  // The version byte is read next, so an empty payload has to be turned away first. The full
  // length is compared only after the version, so a payload of another version and another length
  // is reported as an unsupported version.
  if (payload.empty()) return address_error(AddressError::Kind::WrongLength);
  if (payload[0] != kAddressVersion) {
    return std::unexpected(AddressError{AddressError::Kind::UnsupportedVersion, {}, payload[0]});
  }
  if (payload.size() != kPayloadLength) return address_error(AddressError::Kind::WrongLength);
  Hash32 lock;
  std::copy(payload.begin() + 1, payload.end(), lock.begin());
  return lock;
}

}  // namespace qnmk
