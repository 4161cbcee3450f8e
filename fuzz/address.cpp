// Addresses: decode_address under the three network prefixes (and the
// bytes' own choice of prefix) against the order of its checks, and the
// round trip of every accepted address and of every lock hash.
#include <array>
#include <string>

#include "fuzz_check.hpp"
#include "qnmk/consensus/address.hpp"
#include "qnmk/consensus/bech32m.hpp"

using namespace qnmk;

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = fuzz::ascii_lower(c);
  return out;
}

void check_decode(std::string_view prefix, std::string_view text) {
  const auto lock = decode_address(prefix, text);
  if (!bech32m::valid_prefix(prefix)) {
    FUZZ_CHECK(!lock && lock.error().kind == AddressError::Kind::InvalidHrp);
    return;
  }
  const auto decoded = bech32m::decode(text);
  if (!decoded) {
    FUZZ_CHECK(!lock && lock.error().kind == AddressError::Kind::Malformed);
    return;
  }
  if (lower(decoded->prefix) != lower(prefix)) {
    FUZZ_CHECK(!lock && lock.error().kind == AddressError::Kind::WrongNetwork && lock.error().expected == prefix);
    return;
  }
  if (!lock) {
    FUZZ_CHECK(lock.error().kind == AddressError::Kind::WrongLength ||
               lock.error().kind == AddressError::Kind::UnsupportedVersion);
    FUZZ_CHECK(!display_address_error(lock.error()).empty());
    return;
  }
  // Accepted: the address of that lock hash is the text, in lower case.
  const auto again = encode_address(prefix, *lock);
  FUZZ_CHECK(again && *again == lower(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<std::string_view, 3> kPrefixes{"qnmk", "tqnmk", "rqnmk"};
  const std::string_view text = fuzz::text_of(data, size);
  for (const std::string_view prefix : kPrefixes) check_decode(prefix, text);
  // The text up to its first NUL byte as the expected prefix, the rest as
  // the address.
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) check_decode(text.substr(0, nul), text.substr(nul + 1));

  if (size >= 32) {
    Hash32 h;
    std::copy(data, data + 32, h.begin());
    for (const std::string_view prefix : kPrefixes) {
      const auto address = encode_address(prefix, h);
      FUZZ_CHECK(address && address->size() == prefix.size() + 60);
      FUZZ_CHECK(decode_address(prefix, *address) == h);
      std::string upper(*address);
      for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      FUZZ_CHECK(decode_address(prefix, upper) == h);
    }
  }
  return 0;
}
