// Bech32m texts: what decode accepts re-encodes to the same text in lower
// case, meets the prefix and length rules, and mixes no cases; the 5-bit
// group conversion round-trips every byte string.
#include <string>

#include "fuzz_check.hpp"
#include "qnmk/consensus/bech32m.hpp"

using namespace qnmk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  const ByteView bytes = fuzz::bytes_of(data, size);
  FUZZ_CHECK(bech32m::groups_to_bytes(bech32m::bytes_to_groups(bytes)) ==
             std::vector<std::uint8_t>(bytes.begin(), bytes.end()));

  const auto decoded = bech32m::decode(text);
  if (!decoded) return 0;
  FUZZ_CHECK(text.size() <= bech32m::MAX_LENGTH);
  FUZZ_CHECK(bech32m::valid_prefix(decoded->prefix));
  FUZZ_CHECK(decoded->prefix.data() == text.data());
  FUZZ_CHECK(decoded->prefix.size() + 1 + decoded->groups.size() + bech32m::CHECKSUM_LENGTH == text.size());
  bool upper = false, lower = false;
  for (const char c : text) {
    upper = upper || (c >= 'A' && c <= 'Z');
    lower = lower || (c >= 'a' && c <= 'z');
  }
  FUZZ_CHECK(!(upper && lower));
  for (const std::uint8_t g : decoded->groups) FUZZ_CHECK(g < 32);

  std::string lowered(text);
  for (char& c : lowered) c = fuzz::ascii_lower(c);
  FUZZ_CHECK(bech32m::encode(decoded->prefix, decoded->groups) == lowered);
  const auto again = bech32m::decode(lowered);
  FUZZ_CHECK(again && again->groups == decoded->groups);
  return 0;
}
