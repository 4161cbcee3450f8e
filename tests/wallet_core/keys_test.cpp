/*
 * Exercises secp256k1 secrets from parsing and random generation through to signed transaction
 * inputs, and pins the wording of the errors on the way. Most signing tests start from
 * two_of_three, which builds a two-input transaction whose coins are locked to a 2-of-3 key set.
 * They sign through one of the entry points and then either check the result with libsecp256k1
 * directly or compare it with what another entry point produced. Where calls must be refused, a
 * copy of the transaction taken beforehand shows that a failed call changed nothing. Random
 * generation is driven by a scripted source, so refused draws and failures happen at a chosen
 * call.
 */
#include "qnmk/wallet_core/keys.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <secp256k1.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "qnmk/common/hex.hpp"

namespace qnmk {
namespace {

using K = SignError::Kind;

// A refused text is recorded as a test failure, but the caller still gets a default SecpSecret, so
// the test runs on instead of dereferencing an empty result.
SecpSecret secret_from_hex(std::string_view hex) {
  auto s = parse_secret_hex(hex);
  EXPECT_TRUE(s.has_value()) << hex;
  return s ? *s : SecpSecret();
}

// The bytes are big-endian, so k in the last byte is the scalar k itself. k must not be 0, because
// zero is not a valid secret.
SecpSecret small_secret(std::uint8_t k) {
  std::array<std::uint8_t, 32> b{};
  b[31] = k;
  return SecpSecret(b);
}

// The order of the secp256k1 group. Valid secrets run from 1 to one below it, so this is the
// smallest value refused for being too large.
const std::string kOrderHex = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";

TEST(Keys, PublicKeyAndHex) {
  EXPECT_EQ(hex_encode(public_key_of(small_secret(1))),
            "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");  // the generator
  // Twice the generator. Together with the line above it fixes the byte order: a secret read
  // little-endian would give other points.
  EXPECT_EQ(hex_encode(public_key_of(small_secret(2))),
            "02c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5");

  std::array<std::uint8_t, 32> b{};
  // A one in the first byte gives hex that starts with a zero digit, so a conversion that drops
  // leading zeros or writes the bytes backwards would fail here.
  b[0] = 1;
  const SecpSecret s(b);
  const SecretBuffer hex = secret_to_hex(s);
  EXPECT_EQ(hex.view(), "01" + std::string(62, '0'));
  // Exactly two digits for each of the 32 bytes: the buffer was sized for the text. One that grew
  // by reallocation could leave part of the secret behind in freed memory.
  EXPECT_EQ(hex.capacity(), 64u);
  EXPECT_EQ(parse_secret_hex(hex.view()), s);
}

TEST(Keys, ParseSecretHex) {
  const std::string good = "e91671c46231f833a6406ccbea0e3e392c76c167bac1cb013f6f1013980455c2";
  std::string upper = good, mixed = good;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  // Raises every second character, so the two digits of one byte can differ in case: "cb" becomes
  // "Cb", while "e9" becomes "E9".
  for (std::size_t i = 0; i < mixed.size(); i += 2) mixed[i] = static_cast<char>(std::toupper(mixed[i]));
  // The expected value comes from hex_decode_into, not from parse_secret_hex, so the parser is not
  // compared with itself.
  const SecpSecret want = [&] {
    std::array<std::uint8_t, 32> b{};
    EXPECT_TRUE(hex_decode_into(good, b));
    return SecpSecret(b);
  }();
  // White space around the digits is trimmed, and not only the ASCII kind: the last text has a
  // no-break space (U+00A0) in front and an em space (U+2003) behind.
  for (const std::string& text : {good, upper, mixed, "  " + good + " ", "\t" + good + "\r\n", "\n" + good,
                                  "\xc2\xa0" + good + "\xe2\x80\x83"}) {
    auto r = parse_secret_hex(text);
    ASSERT_TRUE(r.has_value()) << text;
    EXPECT_EQ(*r, want);
  }
  // Apart from the texts of 63, 65 and 0 characters, each entry is 64 bytes long, so a length
  // check alone would let it through. "0x" takes the place of two digits and the inner space the
  // place of one. Zero, the order and all f are proper hex but lie outside the valid range.
  const std::string refused[] = {
      good.substr(1), good + "0", "0x" + good.substr(2), good.substr(0, 30) + " " + good.substr(31),
      std::string(64, '0'), kOrderHex, "g" + good.substr(1), "", std::string(64, 'f'),
      good.substr(0, 62) + "\xc3\xa9",  // 64 bytes, not 64 hex digits
      good.substr(0, 63) + "\xe2",      // cut UTF-8
  };
  for (const auto& text : refused) {
    auto r = parse_secret_hex(text);
    // Stops the test on an unexpected success, since error() may only be read from a failed
    // result.
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().kind, K::InvalidSecret);
  }
  // One below the order is the largest valid secret.
  EXPECT_TRUE(parse_secret_hex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140").has_value());
}

// A scripted random source: each draw fills the buffer from the next pattern.
struct Script {
  std::vector<std::array<std::uint8_t, 32>> draws;
  bool fail_at_end = false;
  // Counts the failing call too, because it goes up before the end of the script is checked: an
  // empty script leaves it at 1.
  int calls = 0;
  // The returned function keeps a pointer to this Script, which must therefore stay alive and in
  // place while the function is in use. Later calls go on from where the last one stopped.
  RandomSource source() {
    return [this](std::span<std::uint8_t> out) -> std::expected<void, OsError> {
      EXPECT_EQ(out.size(), 32u);
      // A buffer reused without clearing would be caught in the first script below: the third draw
      // would still see the order's bytes from the second.
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](auto b) { return b == 0; }));  // zeroed before each draw
      const int i = calls++;
      // Running past the last pattern is a failed read with EIO, so the length of draws also
      // decides which call fails.
      if (i >= static_cast<int>(draws.size())) return std::unexpected(OsError{EIO});
      std::copy(draws[i].begin(), draws[i].end(), out.begin());
      return {};
    };
  }
};

// Does no range check, unlike secret_from_hex, so it can produce the zero, order and all-f
// patterns that are not valid secrets.
std::array<std::uint8_t, 32> bytes_of_hex(std::string_view hex) {
  std::array<std::uint8_t, 32> b{};
  EXPECT_TRUE(hex_decode_into(hex, b));
  return b;
}

TEST(Keys, RandomSecretRetriesUpToEightDraws) {
  const auto zero = std::array<std::uint8_t, 32>{};
  const auto order = bytes_of_hex(kOrderHex);
  const auto max = bytes_of_hex(std::string(64, 'f'));
  const auto good = bytes_of_hex("0000000000000000000000000000000000000000000000000000000000000007");

  Script eighth;
  // Seven refused patterns and then a valid one: the eighth draw is the last that may still
  // succeed.
  eighth.draws = {zero, order, max, zero, order, max, zero, good};
  auto r = random_secret(eighth.source());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, SecpSecret(good));
  EXPECT_EQ(eighth.calls, 8);

  Script none;
  // With eight refused patterns in front, the valid ninth comes too late. Running out of tries is
  // reported as Rng, the same kind as a failing source.
  none.draws = {zero, order, max, zero, order, max, zero, order, good};
  auto r2 = random_secret(none.source());
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(r2.error().kind, K::Rng);
  EXPECT_EQ(none.calls, 8);  // the ninth pattern is never drawn

  Script broken;  // the source fails on the first draw
  auto r3 = random_secret(broken.source());
  ASSERT_FALSE(r3.has_value());
  EXPECT_EQ(r3.error().kind, K::Rng);
  EXPECT_EQ(broken.calls, 1);

  Script later;  // a failure after a refused draw ends it at once
  later.draws = {zero};
  EXPECT_EQ(random_secret(later.source()).error().kind, K::Rng);
  // One refused draw plus the failing one. A failure of the source is not retried, or the count
  // would go on rising towards 8.
  EXPECT_EQ(later.calls, 2);

  auto os = random_secret();
  ASSERT_TRUE(os.has_value());
  // The parser refuses zero and anything from the order up, so this round trip also shows that the
  // generated secret is in range.
  EXPECT_EQ(parse_secret_hex(secret_to_hex(*os).view()), *os);
  // Two draws of 256 random bits are equal with a chance of about 2^-256, so this does not fail by
  // accident.
  EXPECT_NE(*random_secret(), *os);
}

TEST(Keys, SigningContextIsMadeOnce) {
  const secp256k1_context* a = signing_context();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(signing_context(), a);
}

// RFC 6979 derives the nonce from the secret and the digest, so a signature can be compared byte
// for byte with a published one. Each message is hashed, then signed through
// collect_input_signatures with a condition of one key.
TEST(Keys, Rfc6979Vectors) {
  std::ifstream f(std::string(QNMK_VECTOR_DIR) + "/rfc6979_secp256k1.json");
  const auto doc = nlohmann::json::parse(f);
  int n = 0;
  for (const auto& v : doc["vectors"]) {
    const SecpSecret secret = secret_from_hex(v["private_key"].get<std::string>());
    const auto msg = *hex_decode(v["message"].get<std::string>());
    const Hash32 digest = sha256(msg);
    // Checked before signing, so that a wrong hash is not mistaken for a wrong signature.
    EXPECT_EQ(display_hash32(digest), v["message_hash_sha256"].get<std::string>());
    const SecpSecret secrets[] = {secret};
    auto sigs = collect_input_signatures(single_key_condition(public_key_of(secret)), digest, secrets);
    ASSERT_TRUE(sigs.has_value());
    ASSERT_EQ(sigs->size(), 1u);
    EXPECT_EQ((*sigs)[0].key_index, 0);
    EXPECT_EQ(hex_encode((*sigs)[0].signature), v["signature_compact"].get<std::string>()) << v["message_ascii"];
    ++n;
  }
  // Guards against a vector file with an empty list, for which the loop would pass without
  // checking anything.
  EXPECT_EQ(n, 5);
}

struct SignFixture {
  Transaction tx;
  SpendCondition cond;
  std::vector<SecpSecret> secrets;  // secrets[i] signs cond.keys[i]
  // The coin used for whichever input is signed; its value and lock are part of the digest.
  TxOutput spent;
};

SignFixture two_of_three() {
  SignFixture f;
  std::vector<SecpSecret> raw{small_secret(11), small_secret(12), small_secret(13)};
  std::vector<PublicKey33> keys;
  for (const auto& s : raw) keys.push_back(public_key_of(s));
  f.cond = *key_set_condition(2, keys);
  // The condition need not hold the keys in the order they were passed in, so each secret is found
  // again by its public key. Without this step, secrets[i] might belong to another key and the
  // key_index expectations would not hold.
  for (const auto& key : f.cond.keys) {
    for (const auto& s : raw) {
      if (public_key_of(s) == key) f.secrets.push_back(s);
    }
  }
  // The lock is the hash of the condition, which is what makes signing accept the pair. A coin
  // with another lock gives WrongCondition.
  f.spent = TxOutput{5000000000, lock_hash(f.cond), output_lock::Plain{}};
  for (int i = 0; i < 2; ++i) {
    TxInput in;
    // Input 0 spends output 0 of a txid of 0x10 bytes and input 1 output 1 of a txid of 0x11
    // bytes, so a mix-up of the two is visible.
    in.prevout.txid.fill(static_cast<std::uint8_t>(0x10 + i));
    in.prevout.vout = static_cast<std::uint32_t>(i);
    in.condition = f.cond;
    f.tx.inputs.push_back(in);
  }
  f.tx.outputs.push_back(TxOutput{4000000000, Hash32{}, output_lock::Plain{}});
  return f;
}

// Checks a signature with libsecp256k1 alone, without the signing code under test. The static
// context is enough because nothing here signs.
bool verifies(const PublicKey33& key, const Hash32& digest, const CompactSignature& compact) {
  secp256k1_pubkey pk;
  secp256k1_ecdsa_signature sig;
  if (!secp256k1_ec_pubkey_parse(secp256k1_context_static, &pk, key.data(), key.size())) return false;
  // Fails when r or s is not below the group order.
  if (!secp256k1_ecdsa_signature_parse_compact(secp256k1_context_static, &sig, compact.data())) return false;
  // Already low-S: normalizing changes nothing (libsecp256k1's verify refuses high S anyway).
  if (secp256k1_ecdsa_signature_normalize(secp256k1_context_static, nullptr, &sig) != 0) return false;
  return secp256k1_ecdsa_verify(secp256k1_context_static, &sig, digest.data(), &pk) == 1;
}

TEST(SignInput, SignaturesVerifyAgainstTheDigest) {
  SignFixture f = two_of_three();
  const auto& params = network_params(Network::Testnet);
  const Hash32 id = txid(f.tx);
  // The secrets in reverse order: the keys' order still decides.
  std::vector<SecpSecret> reversed(f.secrets.rbegin(), f.secrets.rend());
  ASSERT_TRUE(sign_input(f.tx, 1, f.spent, f.cond, reversed, params).has_value());
  // Signatures do not enter the txid. That is why the id taken before signing is still right for
  // the digest below, and why one id can serve all inputs.
  EXPECT_EQ(txid(f.tx), id);

  const auto& in = f.tx.inputs[1];
  // Three usable secrets were given, yet signing stops at the two that are needed, taking the
  // lowest key positions first.
  ASSERT_EQ(in.signatures.size(), 2u);
  EXPECT_EQ(in.signatures[0].key_index, 0);
  EXPECT_EQ(in.signatures[1].key_index, 1);
  EXPECT_EQ(in.condition, f.cond);
  EXPECT_TRUE(std::holds_alternative<witness::Plain>(in.witness));
  EXPECT_EQ(in.prevout.vout, 1u);
  const Hash32 digest = sighash(params.magic, id, 1, f.spent);
  for (const auto& sig : in.signatures) EXPECT_TRUE(verifies(f.cond.keys[sig.key_index], digest, sig.signature));
  // Bound to the input index and the network.
  EXPECT_FALSE(verifies(f.cond.keys[0], sighash(params.magic, id, 0, f.spent), in.signatures[0].signature));
  EXPECT_FALSE(verifies(f.cond.keys[0], sighash(network_params(Network::Mainnet).magic, id, 1, f.spent),
                        in.signatures[0].signature));
  // Signing one input leaves the others alone.
  EXPECT_TRUE(f.tx.inputs[0].signatures.empty());

  // Deterministic: the same digest and secret give the same signature, and
  // a secret listed twice or one matching no key changes nothing.
  SignFixture g = two_of_three();
  // The secret of 99 matches no key, and the secret of key 1 comes twice and before key 0.
  // Counting the duplicate as a second key would give signatures by key 1 alone.
  std::vector<SecpSecret> noisy{small_secret(99), f.secrets[1], f.secrets[1], f.secrets[0], f.secrets[2]};
  ASSERT_TRUE(sign_input(g.tx, 1, g.spent, g.cond, noisy, params).has_value());
  EXPECT_EQ(g.tx.inputs[1].signatures, in.signatures);
}

TEST(SignInput, FailuresInOrderLeaveTheTransaction) {
  SignFixture f = two_of_three();
  const auto& params = network_params(Network::Regtest);
  const Transaction before = f.tx;
  SpendCondition other = single_key_condition(public_key_of(small_secret(5)));

  // The index is checked before the lock hash.
  auto r = sign_input(f.tx, 2, f.spent, other, f.secrets, params);
  ASSERT_FALSE(r);
  // The fields are the kind, the input index, the keys at hand and the keys needed. Those that do
  // not apply to a kind are zero.
  EXPECT_EQ(r.error(), (SignError{K::BadInputIndex, 2, 0, 0}));
  EXPECT_EQ(display_sign_error(r.error()), "input index 2 is out of range");
  EXPECT_EQ(sign_error_debug(r.error()), "BadInputIndex(2)");

  // None of these secrets belongs to other's key either, so WrongCondition also shows that the
  // lock is compared before the keys are counted.
  r = sign_input(f.tx, 0, f.spent, other, f.secrets, params);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, K::WrongCondition);

  const SecpSecret only_key2[] = {f.secrets[2]};
  r = sign_input(f.tx, 0, f.spent, f.cond, only_key2, params);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (SignError{K::NotEnoughKeys, 0, 1, 2}));
  EXPECT_EQ(display_sign_error(r.error()), "have 1 of the 2 keys needed to sign");
  EXPECT_EQ(sign_error_debug(r.error()), "NotEnoughKeys { have: 1, need: 2 }");

  // No secrets at all is an ordinary shortage, with 0 of 2.
  r = sign_input(f.tx, 0, f.spent, f.cond, {}, params);
  EXPECT_EQ(r.error(), (SignError{K::NotEnoughKeys, 0, 0, 2}));
  EXPECT_EQ(f.tx, before);
}

// The builders sign every input against one txid computed up front: that
// path must check and sign exactly as sign_input does.
TEST(SignInput, WithAGivenTxidMatchesSignInput) {
  SignFixture f = two_of_three();
  SignFixture g = two_of_three();
  const auto& params = network_params(Network::Mainnet);
  // Taken once, before either input is signed, and still valid for the second because signatures
  // do not change it.
  const Hash32 id = txid(g.tx);
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(sign_input(f.tx, i, f.spent, f.cond, f.secrets, params).has_value());
    ASSERT_TRUE(sign_input_with_txid(g.tx, i, id, g.spent, g.cond, g.secrets, params).has_value());
  }
  EXPECT_EQ(g.tx, f.tx);
  for (std::size_t i = 0; i < 2; ++i) {
    const Hash32 digest = sighash(params.magic, id, static_cast<std::uint32_t>(i), g.spent);
    for (const auto& sig : g.tx.inputs[i].signatures) {
      EXPECT_TRUE(verifies(g.cond.keys[sig.key_index], digest, sig.signature));
    }
  }

  const Transaction before = g.tx;
  const SpendCondition other = single_key_condition(public_key_of(small_secret(5)));
  // The condition is wrong here too, so the error shows that the index is checked first on this
  // path as well.
  EXPECT_EQ(sign_input_with_txid(g.tx, 2, id, g.spent, other, g.secrets, params).error(),
            (SignError{K::BadInputIndex, 2, 0, 0}));
  EXPECT_EQ(sign_input_with_txid(g.tx, 0, id, g.spent, other, g.secrets, params).error().kind, K::WrongCondition);
  const SecpSecret only_key0[] = {g.secrets[0]};
  EXPECT_EQ(sign_input_with_txid(g.tx, 0, id, g.spent, g.cond, only_key0, params).error(),
            (SignError{K::NotEnoughKeys, 0, 1, 2}));
  EXPECT_EQ(g.tx, before);
}

// One signer for many inputs (its keys derived once) signs and refuses each
// input exactly as the one-call functions do, with secrets given in any
// order and one that matches no key.
TEST(SignInput, OneSignerForManyInputs) {
  SignFixture f = two_of_three();
  SignFixture g = two_of_three();
  const auto& params = network_params(Network::Testnet);
  const SecpSecret mixed[] = {small_secret(9), g.secrets[2], g.secrets[0], g.secrets[1]};
  const InputSigner signer(g.cond, mixed);
  const Hash32 id = txid(g.tx);
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(sign_input(f.tx, i, f.spent, f.cond, mixed, params).has_value());
    // Input 0 goes through the overload without a txid and input 1 through the one that is given
    // it, so one comparison covers both.
    ASSERT_TRUE((i == 0 ? signer.sign(g.tx, i, g.spent, params) : signer.sign(g.tx, i, id, g.spent, params))
                    .has_value());
  }
  EXPECT_EQ(g.tx, f.tx);

  const Transaction before = g.tx;
  TxOutput elsewhere = g.spent;
  // A signer keeps the condition it was built with, so a mismatch can only be brought about from
  // the coin's side.
  elsewhere.lock = lock_hash(single_key_condition(public_key_of(small_secret(5))));
  EXPECT_EQ(signer.sign(g.tx, 2, id, g.spent, params).error(), (SignError{K::BadInputIndex, 2, 0, 0}));
  EXPECT_EQ(signer.sign(g.tx, 2, g.spent, params).error(), (SignError{K::BadInputIndex, 2, 0, 0}));
  EXPECT_EQ(signer.sign(g.tx, 0, id, elsewhere, params).error().kind, K::WrongCondition);
  EXPECT_EQ(signer.sign(g.tx, 0, elsewhere, params).error().kind, K::WrongCondition);
  const SecpSecret only_key0[] = {g.secrets[0]};
  // A signer with too few secrets can still be built; the shortage is reported when it is asked to
  // sign.
  EXPECT_EQ(InputSigner(g.cond, only_key0).sign(g.tx, 0, id, g.spent, params).error(),
            (SignError{K::NotEnoughKeys, 0, 1, 2}));
  EXPECT_EQ(g.tx, before);
}

TEST(SignInput, ResigningReplacesSignaturesAndWitness) {
  SignFixture f = two_of_three();
  const auto& params = network_params(Network::Regtest);
  // Three stale signatures where two are needed: if signing overwrote entries in place or appended
  // to them, the size check below would fail.
  f.tx.inputs[0].signatures = {WitnessSignature{7, {}}, WitnessSignature{8, {}}, WitnessSignature{9, {}}};
  f.tx.inputs[0].witness = witness::Program{1, {2}, {}};
  // The input starts with a condition that does not match the coin. Signing still succeeds,
  // because the condition passed as an argument is the one checked, and it then replaces this one.
  f.tx.inputs[0].condition = single_key_condition(public_key_of(small_secret(5)));
  // Without key 0, the indices must be 1 and 2: positions in the condition's key list, not in this
  // list of secrets.
  const SecpSecret keys12[] = {f.secrets[1], f.secrets[2]};
  ASSERT_TRUE(sign_input(f.tx, 0, f.spent, f.cond, keys12, params).has_value());
  const auto& in = f.tx.inputs[0];
  ASSERT_EQ(in.signatures.size(), 2u);
  EXPECT_EQ(in.signatures[0].key_index, 1);
  EXPECT_EQ(in.signatures[1].key_index, 2);
  EXPECT_EQ(in.condition, f.cond);
  EXPECT_TRUE(std::holds_alternative<witness::Plain>(in.witness));
}

TEST(Keys, AddressOfUsesTheNetworkPrefix) {
  const LockHash lock = lock_hash(single_key_condition(public_key_of(small_secret(1))));
  // The same lock gets a different address on each network through its prefix, and decoding with
  // that prefix gives the lock back.
  for (Network n : {Network::Mainnet, Network::Testnet, Network::Regtest}) {
    const auto& p = network_params(n);
    auto a = address_of(lock, p);
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, *encode_address(p.address_prefix, lock));
    EXPECT_TRUE(a->starts_with(std::string(p.address_prefix) + "1q"));
    EXPECT_EQ(decode_address(p.address_prefix, *a), lock);
  }
}

TEST(Keys, SignErrorTexts) {
  // Each row holds an error, its text for users and its debug form. Fields left out of the braces
  // are zero.
  const std::tuple<SignError, const char*, const char*> cases[] = {
      {{K::Rng}, "the operating system's random number generator failed", "Rng"},
      {{K::InvalidSecret}, "not a valid secret key", "InvalidSecret"},
      {{K::Derivation}, "could not derive a key from the recovery phrase", "Derivation"},
      {{K::BadInputIndex, 3}, "input index 3 is out of range", "BadInputIndex(3)"},
      {{K::NotEnoughKeys, 0, 4, 5}, "have 4 of the 5 keys needed to sign", "NotEnoughKeys { have: 4, need: 5 }"},
      {{K::WrongCondition}, "spend condition does not match the coin being spent", "WrongCondition"},
      {{K::BadPolicy}, "a policy has no such branch, or isn't well formed", "BadPolicy"},
      {{K::NeedsVersion3}, "spending through a policy needs a version 3 transaction", "NeedsVersion3"},
      {{K::BadHashLock}, "a hash lock nobody could ever spend: a malformed condition, or too many keys",
       "BadHashLock"},
      {{K::WrongSecret}, "that secret doesn't match the hash lock", "WrongSecret"},
      {{K::FeeTooHigh}, "the fee is as large as the coin", "FeeTooHigh"},
  };
  for (const auto& [e, text, debug] : cases) {
    EXPECT_EQ(display_sign_error(e), text);
    EXPECT_EQ(sign_error_debug(e), debug);
    // The conversion to the general error type keeps the text and adds no causes.
    EXPECT_EQ(to_error(e).text(), text);
    EXPECT_TRUE(to_error(e).causes().empty());
  }
  // The table has 11 rows and the kinds count from 0, so the last is 10. A kind inserted before it
  // breaks this line, a reminder to add its row above.
  EXPECT_EQ(static_cast<int>(K::FeeTooHigh), 10);
}

}  // namespace
}  // namespace qnmk
