/*
 * Makes, parses and encodes secp256k1 secrets, and signs transaction inputs with them.
 * parse_secret_hex and random_secret admit only values that pass the library's own check, which is
 * why later steps treat an invalid secret as an internal error. To sign, InputSigner checks the
 * input index and the coin's lock, hashes the spend, matches its public keys against the condition
 * and then fills in the input. Key derivation and signing share one context, created on first use.
 */
#include "qnmk/wallet_core/keys.hpp"

#include <optional>
#include <vector>

#include "qnmk/common/hex.hpp"
#include "qnmk/common/unicode.hpp"

namespace qnmk {

namespace {

// A random 32-byte value is out of range about once in 2^128 draws, so several refusals in a row
// point to a broken source. The bound keeps such a source from looping forever.
constexpr int kMaxSecretDraws = 8;

std::unexpected<SignError> sign_error(SignError::Kind kind) { return std::unexpected(SignError{kind}); }

// Valid means not zero and below the order of the curve. This check works with the library's
// static context, unlike key creation and signing.
bool valid_secret(const std::uint8_t* bytes) noexcept {
  return secp256k1_ec_seckey_verify(secp256k1_context_static, bytes) == 1;
}

// The compressed public key of 32 bytes, or none when they are no valid secret.
std::optional<PublicKey33> derive_public_key(const std::uint8_t* secret) {
  secp256k1_pubkey pk;
  // Creating a public key needs a full context, so this can't use the static one as the
  // serialising call below does.
  if (!secp256k1_ec_pubkey_create(signing_context(), &pk, secret)) return std::nullopt;
  PublicKey33 out;
  // Goes in as the room available, 33 bytes, and comes back as the number written.
  std::size_t len = out.size();
  secp256k1_ec_pubkey_serialize(secp256k1_context_static, out.data(), &len, &pk, SECP256K1_EC_COMPRESSED);
  return out;
}

}  // namespace

// Only BadInputIndex reads index, and only NotEnoughKeys reads have and need. The other kinds give
// fixed sentences, so those fields don't matter for them.
std::string display_sign_error(const SignError& e) {
  using K = SignError::Kind;
  switch (e.kind) {
    case K::Rng: return "the operating system's random number generator failed";
    case K::InvalidSecret: return "not a valid secret key";
    case K::Derivation: return "could not derive a key from the recovery phrase";
    case K::BadInputIndex: return "input index " + std::to_string(e.index) + " is out of range";
    case K::NotEnoughKeys:
      return "have " + std::to_string(e.have) + " of the " + std::to_string(e.need) + " keys needed to sign";
    case K::WrongCondition: return "spend condition does not match the coin being spent";
    case K::BadPolicy: return "a policy has no such branch, or isn't well formed";
    case K::NeedsVersion3: return "spending through a policy needs a version 3 transaction";
    case K::BadHashLock: return "a hash lock nobody could ever spend: a malformed condition, or too many keys";
    case K::WrongSecret: return "that secret doesn't match the hash lock";
    case K::FeeTooHigh: return "the fee is as large as the coin";
  }
  return "";
}

std::string sign_error_debug(const SignError& e) {
  using K = SignError::Kind;
  switch (e.kind) {
    case K::Rng: return "Rng";
    case K::InvalidSecret: return "InvalidSecret";
    case K::Derivation: return "Derivation";
    case K::BadInputIndex: return "BadInputIndex(" + std::to_string(e.index) + ")";
    case K::NotEnoughKeys:
      return "NotEnoughKeys { have: " + std::to_string(e.have) + ", need: " + std::to_string(e.need) + " }";
    case K::WrongCondition: return "WrongCondition";
    case K::BadPolicy: return "BadPolicy";
    case K::NeedsVersion3: return "NeedsVersion3";
    case K::BadHashLock: return "BadHashLock";
    case K::WrongSecret: return "WrongSecret";
    case K::FeeTooHigh: return "FeeTooHigh";
  }
  return "";
}

const secp256k1_context* signing_context() {
  // The language runs this initialiser once, even when several threads arrive together, and the
  // context is never destroyed, so the pointer stays good until the process ends. Blinding changes
  // the context, so it has to happen in here, before another thread can be signing with it.
  static const secp256k1_context* const ctx = [] {
    secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    if (c == nullptr) internal_error("cannot create the secp256k1 context");
    // Blinding guards the secret-dependent arithmetic against side channels.
    // Should the random source fail here, the context stays unblinded but
    // correct; the commands that need fresh randomness report that failure
    // themselves.
    SecretBytes<32> seed;
    if (os_random_bytes(seed.span())) {
      if (!secp256k1_context_randomize(c, seed.data())) internal_error("cannot blind the secp256k1 context");
    }
    return c;
  }();
  return ctx;
}

// The secret must be valid already. A failure here counts as a broken precondition, not as an
// error the caller can handle.
PublicKey33 public_key_of(const SecpSecret& secret) {
  auto pk = derive_public_key(secret.data());
  if (!pk) internal_error("public key of an invalid secret");
  return *pk;
}

// Two digits for each of the 32 bytes. The text is as secret as the key, hence a SecretBuffer and
// not a plain string.
SecretBuffer secret_to_hex(const SecpSecret& secret) {
  SecretBuffer out(64);
  out.resize(64);
  hex_encode_into(secret.view(), std::span<char>(reinterpret_cast<char*>(out.data()), out.size()));
  return out;
}

std::expected<SecpSecret, SignError> parse_secret_hex(std::string_view text) {
  // Text that is not UTF-8 holds no hex digits; checking first also keeps
  // the trim within the text.
  if (!is_valid_utf8(text)) return sign_error(SignError::Kind::InvalidSecret);
  const std::string_view trimmed = trim_white_space(text);
  // The length is exact: leading zeros must be written out, and a "0x" prefix would make 66
  // characters and be refused.
  if (trimmed.size() != 64) return sign_error(SignError::Kind::InvalidSecret);
  SecretBytes<32> work;  // wiped on every path when it goes
  if (!hex_decode_into(trimmed, work.span())) return sign_error(SignError::Kind::InvalidSecret);
  // Well-formed hex can still be zero or too large for the curve.
  if (!valid_secret(work.data())) return sign_error(SignError::Kind::InvalidSecret);
  return SecpSecret(work.view());
}

std::expected<SecpSecret, SignError> random_secret() { return random_secret(os_random_source()); }

std::expected<SecpSecret, SignError> random_secret(const RandomSource& source) {
  SecretBytes<32> draw;  // wiped on every path when it goes
  for (int i = 0; i < kMaxSecretDraws; ++i) {
    draw.wipe();
    // A failing source ends the search at once. Running out of draws is reported as the same kind
    // of error.
    if (!source(draw.span())) return sign_error(SignError::Kind::Rng);
    if (valid_secret(draw.data())) return SecpSecret(draw.view());
  }
  return sign_error(SignError::Kind::Rng);
}

std::expected<std::string, AddressError> address_of(const LockHash& lock, const NetworkParams& params) {
  return encode_address(params.address_prefix, lock);
}

namespace {

// Each secret's compressed public key, or none for a secret that is not valid.
std::vector<std::optional<PublicKey33>> public_keys_of(std::span<const SecpSecret> secrets) {
  std::vector<std::optional<PublicKey33>> keys;
  keys.reserve(secrets.size());
  // An invalid secret leaves an empty slot instead of being skipped, so position s means the same
  // secret in both lists.
  for (const SecpSecret& s : secrets) keys.push_back(derive_public_key(s.data()));
  return keys;
}

// collect_input_signatures with each secret's public key already derived.
std::expected<std::vector<WitnessSignature>, SignError> collect_signatures(
    const SpendCondition& condition, const Hash32& digest, std::span<const SecpSecret> secrets,
    std::span<const std::optional<PublicKey33>> public_keys) {
  const std::size_t need = condition.threshold;
  std::vector<WitnessSignature> out;
  out.reserve(need);
  // Going through the condition's keys, not the secrets, puts the signatures in rising key_index
  // order whatever order the secrets come in. With keys A, B, C, a threshold of 2 and secrets C,
  // A, the entries get indexes 0 and 2.
  for (std::size_t index = 0; index < condition.keys.size(); ++index) {
    // Stops at the threshold, so spare secrets add no extra signatures.
    if (out.size() >= need) break;
    for (std::size_t s = 0; s < secrets.size(); ++s) {
      if (!public_keys[s] || *public_keys[s] != condition.keys[index]) continue;
      secp256k1_ecdsa_signature sig;
      // RFC 6979 derives the nonce from the key and digest, so signing draws no randomness and
      // repeating it gives the same signature.
      if (!secp256k1_ecdsa_sign(signing_context(), &sig, digest.data(), secrets[s].data(),
                                secp256k1_nonce_function_rfc6979, nullptr)) {
        internal_error("signing with a valid secret failed");
      }
      WitnessSignature entry;
      // The index is stored in one byte, so a condition must have no more than 256 keys for it to
      // be exact.
      entry.key_index = static_cast<std::uint8_t>(index);
      secp256k1_ecdsa_signature_serialize_compact(secp256k1_context_static, entry.signature.data(), &sig);
      out.push_back(entry);
      // One signature for each key position, even if the same secret was given twice.
      break;
    }
  }
  if (out.size() < need) {
    SignError e{SignError::Kind::NotEnoughKeys};
    // Counts the key positions that were matched, not the secrets supplied: three secrets that fit
    // no key give 0.
    e.have = out.size();
    e.need = need;
    return std::unexpected(e);
  }
  return out;
}

}  // namespace

std::expected<std::vector<WitnessSignature>, SignError> collect_input_signatures(
    const SpendCondition& condition, const Hash32& digest, std::span<const SecpSecret> secrets) {
  return collect_signatures(condition, digest, secrets, public_keys_of(secrets));
}

// The lock hash and public keys are worked out once here and reused for each input signed. Both
// are computed from the parameters, not from other members, so the order in which the members are
// declared doesn't matter.
InputSigner::InputSigner(const SpendCondition& condition, std::span<const SecpSecret> secrets)
    : condition_(condition), secrets_(secrets), lock_(lock_hash(condition)), public_keys_(public_keys_of(secrets)) {}

std::expected<void, SignError> InputSigner::check(const Transaction& tx, std::size_t index,
                                                  const TxOutput& spent) const {
  if (index >= tx.inputs.size()) {
    SignError e{SignError::Kind::BadInputIndex};
    e.index = index;
    return std::unexpected(e);
  }
  // The condition must hash to the very lock on the coin; otherwise the signatures would be for a
  // condition the coin doesn't name.
  if (lock_ != spent.lock) return sign_error(SignError::Kind::WrongCondition);
  return {};
}

// Call only after check has passed for the same arguments: the index is used below without another
// bounds test.
std::expected<void, SignError> InputSigner::sign_checked(Transaction& tx, std::size_t index, const Hash32& tx_id,
                                                         const TxOutput& spent, const NetworkParams& params) const {
  const Hash32 digest = sighash(params.magic, tx_id, static_cast<std::uint32_t>(index), spent);
  auto signatures = collect_signatures(condition_, digest, secrets_, public_keys_);
  if (!signatures) return std::unexpected(signatures.error());
  // The input is touched only after all signatures are in hand, so a failure leaves the
  // transaction as it was.
  TxInput& in = tx.inputs[index];
  in.condition = condition_;
  in.signatures = std::move(*signatures);
  in.witness = witness::Plain{};
  return {};
}

// tx_id isn't compared with tx, so the caller must pass the id of this same transaction. Giving it
// spares computing the id again for each input.
std::expected<void, SignError> InputSigner::sign(Transaction& tx, std::size_t index, const Hash32& tx_id,
                                                 const TxOutput& spent, const NetworkParams& params) const {
  if (auto checked = check(tx, index, spent); !checked) return checked;
  return sign_checked(tx, index, tx_id, spent, params);
}

std::expected<void, SignError> InputSigner::sign(Transaction& tx, std::size_t index, const TxOutput& spent,
                                                 const NetworkParams& params) const {
  // The txid is computed only once both checks have passed.
  if (auto checked = check(tx, index, spent); !checked) return checked;
  return sign_checked(tx, index, txid(tx), spent, params);
}

// Builds a signer for one call, so keys and lock hash are derived anew each time. A caller with
// many inputs under one condition saves that work by keeping an InputSigner.
std::expected<void, SignError> sign_input(Transaction& tx, std::size_t index, const TxOutput& spent,
                                          const SpendCondition& condition, std::span<const SecpSecret> secrets,
                                          const NetworkParams& params) {
  return InputSigner(condition, secrets).sign(tx, index, spent, params);
}

std::expected<void, SignError> sign_input_with_txid(Transaction& tx, std::size_t index, const Hash32& tx_id,
                                                    const TxOutput& spent, const SpendCondition& condition,
                                                    std::span<const SecpSecret> secrets,
                                                    const NetworkParams& params) {
  return InputSigner(condition, secrets).sign(tx, index, tx_id, spent, params);
}

}  // namespace qnmk
