/*
 * Turns a seed file of hex digits into a BLS12-381 secret by EIP-2333 derivation, and signs with
 * it. finality_key_from_seed_file reads and checks the text, decodes it, picks the coin index from
 * the network and passes the bytes to eip2333_finality_key; the secret that comes back feeds
 * finality_public_key and finality_sign. Failures travel as a FinalityError, which can be worded
 * for people or in a tagged form for debugging.
 */
#include "qnmk/wallet_core/finality_key.hpp"

#include <blst_aux.h>

#include "qnmk/common/hex.hpp"
#include "qnmk/common/secret.hpp"
#include "qnmk/common/unicode.hpp"
#include "qnmk/consensus/finality.hpp"
#include "qnmk/platform/files.hpp"

namespace qnmk {

namespace {

// Counts the raw file text, surrounding white space included, so a seed can be at most 128 bytes.
constexpr std::size_t kSeedFileMax = 256;
constexpr std::size_t kMinSeedBytes = 32;
constexpr std::uint32_t kPurpose = 12381;

FinalityError not_a_seed(const std::string& shown_path) {
  return FinalityError{FinalityError::Kind::NotASeed, shown_path, {}};
}

}  // namespace

FinalitySecret::FinalitySecret() noexcept { wipe(); }

// The constructor calls this too, so a new object starts out with the same contents as a wiped
// one.
void FinalitySecret::wipe() noexcept { secure_wipe(&scalar_, sizeof scalar_); }

std::string display_finality_error(const FinalityError& e) {
  using K = FinalityError::Kind;
  switch (e.kind) {
    case K::Mainnet: return "finality signing outside the wallet is for test networks only";
    case K::Io: return e.text;
    case K::NotASeed:
      return e.text + " isn't a finality seed (at least 64 hex digits, as `qnmk-keytool stake --new-finality-seed` writes)";
    case K::BadRecord: return "the signing record " + e.text + " can't be read: " + e.reason;
    case K::OtherKey:
      return "the signing record " + e.text + " belongs to another network or key: give the record of this seed";
    case K::Rng: return "the system's random number generator failed";
  }
  // Reached only when kind holds a value outside the enumerators.
  return {};
}

std::string finality_error_debug(const FinalityError& e) {
  using K = FinalityError::Kind;
  switch (e.kind) {
    case K::Mainnet: return "Mainnet";
    case K::Io: return "Io(" + debug_quote(e.text) + ")";
    case K::NotASeed: return "NotASeed(" + debug_quote(e.text) + ")";
    case K::BadRecord: return "BadRecord(" + debug_quote(e.text) + ", " + debug_quote(e.reason) + ")";
    case K::OtherKey: return "OtherKey(" + debug_quote(e.text) + ")";
    case K::Rng: return "Rng";
  }
  return {};
}

std::optional<FinalitySecret> eip2333_finality_key(ByteView seed, std::uint32_t coin, std::uint32_t third) {
  // blst does not refuse a short seed: below 32 bytes it gives the zero
  // scalar, whose public key is the point at infinity and whose signatures
  // anyone can forge. So the length is checked here.
  if (seed.size() < kMinSeedBytes) return std::nullopt;
  FinalitySecret parent;
  blst_derive_master_eip2333(&parent.scalar(), seed.data(), seed.size());
  FinalitySecret child;
  // Walks the path purpose, coin, third, 0, 0 from the master key, each round deriving from the
  // key before it.
  for (const std::uint32_t index : {kPurpose, coin, third, std::uint32_t{0}, std::uint32_t{0}}) {
    blst_derive_child_eip2333(&child.scalar(), &parent.scalar(), index);
    parent = child;  // the old parent is overwritten in place
  }
  // After the last round parent holds a copy of the final key, so it's wiped here and only child
  // leaves.
  parent.wipe();
  return child;
}

std::expected<FinalitySecret, FinalityError> finality_key_from_seed_file(const std::string& path,
                                                                         std::uint8_t network_index) {
  const std::string shown = lossy_utf8(path);
  // One byte more than a seed file may hold, so an oversized file shows.
  SecretBuffer text(kSeedFileMax + 1);
  {
    auto file = File::open_read(path);
    if (!file) {
      return std::unexpected(FinalityError{FinalityError::Kind::Io, "opening " + shown + ": " + file.error().text(), {}});
    }
    // The span must be full size for the read; the count read then cuts it down. A count of 257
    // means the file is too long.
    text.resize(kSeedFileMax + 1);
    auto got = file->read_up_to(text.span());
    if (!got) return std::unexpected(not_a_seed(shown));
    text.resize(*got);
  }
  if (text.size() > kSeedFileMax || !is_valid_utf8(text.bytes())) return std::unexpected(not_a_seed(shown));
  const std::string_view digits = trim_white_space(text.view());
  // An odd count can't form whole bytes. 62 digits pass here as 31 bytes and are refused by the
  // length check in eip2333_finality_key.
  if (digits.size() % 2 != 0) return std::unexpected(not_a_seed(shown));

  SecretBuffer seed(digits.size() / 2);
  seed.resize(digits.size() / 2);
  if (!hex_decode_into(digits, seed.span())) return std::unexpected(not_a_seed(shown));

  // Only index 0 gets the mainnet coin. The other networks share one coin, so the same seed gives
  // the same key on each of them.
  const std::uint32_t coin = network_index == 0 ? MAINNET_FINALITY_COIN : TEST_FINALITY_COIN;
  auto key = eip2333_finality_key(seed.bytes(), coin, 0);
  if (!key) return std::unexpected(not_a_seed(shown));
  return std::move(*key);
}

BlsPublicKey finality_public_key(const FinalitySecret& secret) { return bls_public_key(secret.scalar()); }

BlsSignature finality_sign(const FinalitySecret& secret, std::span<const std::uint8_t, 32> message) {
  return bls_sign(secret.scalar(), message);
}

}  // namespace qnmk
