#include "qnmk/common/ed25519.hpp"

#include <sodium.h>

#include "qnmk/common/error.hpp"

namespace qnmk {

namespace {

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) {
    internal_error("libsodium could not be initialised");
  }
}

}  // namespace

Ed25519SigningKey Ed25519SigningKey::from_seed(std::span<const std::uint8_t, 32> seed) {
  ensure_sodium();
  Ed25519SigningKey key;
  crypto_sign_ed25519_seed_keypair(key.public_key_.data(), key.secret_.data(), seed.data());
  return key;
}

Ed25519Signature Ed25519SigningKey::sign(std::span<const std::uint8_t> message) const {
  Ed25519Signature sig{};
  if (crypto_sign_ed25519_detached(sig.data(), nullptr, message.data(), message.size(), secret_.data()) != 0) {
    // Signing with a valid key cannot fail; if the library says otherwise
    // this is an internal error and the run ends here.
    internal_error("signature operation failed");
  }
  return sig;
}

bool ed25519_verify(const Ed25519PublicKey& key, std::span<const std::uint8_t> message,
                    const Ed25519Signature& signature) {
  ensure_sodium();
  return crypto_sign_ed25519_verify_detached(signature.data(), message.data(), message.size(), key.data()) == 0;
}

}  // namespace qnmk
