// Small fixtures that several of the key tool's tests share: fixed paying
// and node keys, coins, and an open umask.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <string>

#include "coins.hpp"
#include "qnmk/common/hex.hpp"
#include "qnmk/common/secret.hpp"

namespace qnmk::test {

// The secret whose bytes are all zero but the last: a valid secp256k1 key
// for every last byte but 0.
inline SecpSecret secret_of(std::uint8_t last) {
  std::array<std::uint8_t, 32> b{};
  b[31] = last;
  return SecpSecret(b);
}

// The same secret as a key file holds it: 64 lower-case hex digits.
inline std::string secret_hex(std::uint8_t last) {
  return std::string(62, '0') + hex_encode(std::array<std::uint8_t, 1>{last});
}

// A coin of the transaction whose id is the byte `id` followed by zeros.
inline keytool::Coin coin(std::uint8_t id, std::uint32_t vout, Amount amount) {
  Hash32 txid{};
  txid[0] = id;
  return keytool::Coin{txid, vout, amount};
}
// The same with the output index equal to `id`.
inline keytool::Coin coin(std::uint8_t id, Amount amount) { return coin(id, id, amount); }

// Sets the process's umask to 0 while it lives (children inherit it), so
// that files which must be 0600 whatever the umask are made under the most
// open one.
class UmaskZero {
 public:
  UmaskZero() : old_(::umask(0)) {}
  ~UmaskZero() { ::umask(old_); }
  UmaskZero(const UmaskZero&) = delete;
  UmaskZero& operator=(const UmaskZero&) = delete;

 private:
  mode_t old_;
};

}  // namespace qnmk::test
