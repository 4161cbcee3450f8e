// Ed25519 (libsodium): key pairs from a 32-byte seed, RFC 8032 signing and
// strict verification.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "qnmk/common/secret.hpp"

namespace qnmk {

using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

// A signing key: the seed and its public key, wiped when it goes out of scope.
class Ed25519SigningKey {
 public:
  static Ed25519SigningKey from_seed(std::span<const std::uint8_t, 32> seed);

  const Ed25519PublicKey& public_key() const noexcept { return public_key_; }
  // The 32-byte secret seed.
  std::span<const std::uint8_t, 32> seed() const noexcept {
    return std::span<const std::uint8_t, 32>(secret_.data(), 32);
  }
  Ed25519Signature sign(std::span<const std::uint8_t> message) const;
  void wipe() noexcept { secret_.wipe(); }

 private:
  SecretBytes<64> secret_;  // libsodium's form: seed || public key
  Ed25519PublicKey public_key_{};
};

// Strict: S below the group order, R and the key decode and are not of small
// order, and the equation holds without the cofactor.
bool ed25519_verify(const Ed25519PublicKey& key, std::span<const std::uint8_t> message,
                    const Ed25519Signature& signature);

}  // namespace qnmk
