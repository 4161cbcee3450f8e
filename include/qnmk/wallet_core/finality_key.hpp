// Finality (BLS12-381) keys of the test networks: derived on demand from a
// finality seed file along the EIP-2333 path m/12381/coin/0/0/0, never
// written out.
#pragma once

#include <blst.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "qnmk/common/codec.hpp"
#include "qnmk/common/error.hpp"
#include "qnmk/consensus/transaction.hpp"

namespace qnmk {

// A finality secret key in blst's scalar form; wiped when it goes out of
// scope. Copies are wiped the same way.
class FinalitySecret {
 public:
  FinalitySecret() noexcept;
  FinalitySecret(const FinalitySecret& other) noexcept = default;
  FinalitySecret& operator=(const FinalitySecret& other) noexcept = default;
  ~FinalitySecret() { wipe(); }

  const blst_scalar& scalar() const noexcept { return scalar_; }
  blst_scalar& scalar() noexcept { return scalar_; }
  void wipe() noexcept;

 private:
  blst_scalar scalar_;
};

struct FinalityError {
  enum class Kind : std::uint8_t { Mainnet, Io, NotASeed, BadRecord, OtherKey, Rng };
  Kind kind = Kind::Mainnet;
  std::string text;    // Io: the whole text; NotASeed, BadRecord, OtherKey: the path as displayed
  std::string reason;  // BadRecord

  bool operator==(const FinalityError&) const = default;
};

std::string display_finality_error(const FinalityError& e);
// The variant's name and its payload texts, debug-quoted, in parentheses.
std::string finality_error_debug(const FinalityError& e);
inline Error to_error(const FinalityError& e) { return Error::message(display_finality_error(e)); }

// The path's coin index on mainnet: the big-endian bytes of "QNMK".
inline constexpr std::uint32_t MAINNET_FINALITY_COIN = 0x514E4D4B;
// The coin index on the test networks.
inline constexpr std::uint32_t TEST_FINALITY_COIN = 1;

// Reads a seed file (at most 256 bytes of UTF-8: an even number of hex
// digits once trimmed of white space) and derives its key; the network
// index picks the coin index. A file that cannot be opened is Io, anything
// else wrong with it NotASeed. Every buffer that held the seed is wiped.
std::expected<FinalitySecret, FinalityError> finality_key_from_seed_file(const std::string& path,
                                                                         std::uint8_t network_index);
// EIP-2333: the master key of the seed, then the children 12381, coin,
// third, 0, 0. Nothing for a seed shorter than 32 bytes.
std::optional<FinalitySecret> eip2333_finality_key(ByteView seed, std::uint32_t coin, std::uint32_t third);
BlsPublicKey finality_public_key(const FinalitySecret& secret);
BlsSignature finality_sign(const FinalitySecret& secret, std::span<const std::uint8_t, 32> message);

}  // namespace qnmk
