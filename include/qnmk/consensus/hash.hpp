// SHA-256, double SHA-256, tagged hashes and the 32-byte hash value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qnmk {

// A SHA-256 output, transaction id, lock hash, block id or root. Stored,
// hashed, encoded and printed byte 0 first; never reversed.
using Hash32 = std::array<std::uint8_t, 32>;

Hash32 sha256(std::span<const std::uint8_t> data);
Hash32 sha256(std::string_view data);
// SHA-256 of the SHA-256 of the data; block headers only.
Hash32 sha256d(std::span<const std::uint8_t> data);
// SHA-256(SHA-256(tag) || SHA-256(tag) || data), the BIP-340 construction.
Hash32 tagged_hash(std::string_view tag, std::span<const std::uint8_t> data);

// 64 lower-case hex digits.
std::string display_hash32(const Hash32& h);
// Exactly 64 hex digits of either case; no prefix, no trimming.
std::optional<Hash32> hash32_from_hex(std::string_view text);

// Incremental SHA-256 for preimages assembled from several pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  Sha256& update(std::span<const std::uint8_t> data);
  Sha256& update(std::string_view data);
  Hash32 finish();

 private:
  void* ctx_;
};

}  // namespace qnmk
