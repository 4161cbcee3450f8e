// secp256k1 key helpers and the signing of one transaction input.
#pragma once

#include <secp256k1.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qnmk/common/error.hpp"
#include "qnmk/common/secret.hpp"
#include "qnmk/consensus/address.hpp"
#include "qnmk/consensus/network.hpp"
#include "qnmk/consensus/transaction.hpp"
#include "qnmk/platform/random.hpp"

namespace qnmk {

struct SignError {
  enum class Kind : std::uint8_t {
    Rng, InvalidSecret, Derivation, BadInputIndex, NotEnoughKeys, WrongCondition, BadPolicy, NeedsVersion3,
    BadHashLock, WrongSecret, FeeTooHigh,
  };
  Kind kind;
  std::uint64_t index = 0;  // BadInputIndex
  std::uint64_t have = 0;   // NotEnoughKeys
  std::uint64_t need = 0;   // NotEnoughKeys

  bool operator==(const SignError&) const = default;
};

std::string display_sign_error(const SignError& e);
std::string sign_error_debug(const SignError& e);
inline Error to_error(const SignError& e) { return Error::message(display_sign_error(e)); }

// The process-wide signing context: created on first use and randomized once.
const secp256k1_context* signing_context();

// The compressed public key of a valid secret.
PublicKey33 public_key_of(const SecpSecret& secret);
// 64 lower-case hex digits, in a buffer the caller wipes by destroying it.
SecretBuffer secret_to_hex(const SecpSecret& secret);
// Trimmed of White_Space, exactly 64 hex digits, a valid secret; else InvalidSecret.
std::expected<SecpSecret, SignError> parse_secret_hex(std::string_view text);
// A valid secret from the random source: at most 8 draws; else Rng.
std::expected<SecpSecret, SignError> random_secret();
std::expected<SecpSecret, SignError> random_secret(const RandomSource& source);
// encode_address with the network's prefix.
std::expected<std::string, AddressError> address_of(const LockHash& lock, const NetworkParams& params);

// The signature entries for one digest: the condition's keys in their
// order, each signed (RFC 6979, compact) by the first secret whose public key
// matches it, until the threshold is reached; else NotEnoughKeys.
std::expected<std::vector<WitnessSignature>, SignError> collect_input_signatures(
    const SpendCondition& condition, const Hash32& digest, std::span<const SecpSecret> secrets);

// Signs input `index` of `tx` in place (changed only on success).
std::expected<void, SignError> sign_input(Transaction& tx, std::size_t index, const TxOutput& spent,
                                          const SpendCondition& condition, std::span<const SecpSecret> secrets,
                                          const NetworkParams& params);

// The same with the transaction's txid given: signatures don't change the
// txid, so a builder signing every input computes it once, not once per
// input (which would make signing quadratic in the number of inputs).
std::expected<void, SignError> sign_input_with_txid(Transaction& tx, std::size_t index, const Hash32& tx_id,
                                                    const TxOutput& spent, const SpendCondition& condition,
                                                    std::span<const SecpSecret> secrets,
                                                    const NetworkParams& params);

// The signing of many inputs through one condition with the same secrets
// (a builder spending every coin through its owner condition): the
// condition's lock hash and each secret's public key are derived once, when
// it is made, not once per input. It borrows the condition and the secrets,
// which must outlive it.
class InputSigner {
 public:
  InputSigner(const SpendCondition& condition, std::span<const SecpSecret> secrets);

  // sign_input with this condition and these secrets.
  std::expected<void, SignError> sign(Transaction& tx, std::size_t index, const TxOutput& spent,
                                      const NetworkParams& params) const;
  // sign_input_with_txid with this condition and these secrets.
  std::expected<void, SignError> sign(Transaction& tx, std::size_t index, const Hash32& tx_id,
                                      const TxOutput& spent, const NetworkParams& params) const;

 private:
  // The checks that come before any hashing of the transaction: the index,
  // then the condition's lock hash against the spent coin's.
  std::expected<void, SignError> check(const Transaction& tx, std::size_t index, const TxOutput& spent) const;
  // Signs a checked input over the digest of `tx_id`; the input changes only on success.
  std::expected<void, SignError> sign_checked(Transaction& tx, std::size_t index, const Hash32& tx_id,
                                              const TxOutput& spent, const NetworkParams& params) const;

  const SpendCondition& condition_;
  std::span<const SecpSecret> secrets_;
  LockHash lock_{};
  std::vector<std::optional<PublicKey33>> public_keys_;
};

}  // namespace qnmk
