/*
 * Fixes the transaction format and the hashes derived from it, along with the error texts.
 * Expected bytes are assembled by hand and hashed with the independent reference code, so the
 * encoder isn't checked against itself. The bare encoding gives the txid, and the full one adds
 * the witnesses and gives the wtxid. Spend conditions hash to the lock stored in an output, and
 * the sighash ties an input to the coin it spends. Version 3 alone writes extensions and witness
 * kinds, so several tests repeat an encoding under different versions.
 */
#include "qnmk/consensus/transaction.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <secp256k1.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "consensus/reference_hash.hpp"
#include "qnmk/common/hex.hpp"
#include "qnmk/consensus/network.hpp"

namespace qnmk {
namespace {

using K = TxError::Kind;
using S = SnRecordError;

// For literals and vector data known to be valid hex: the result is dereferenced without a check.
Bytes unhex(std::string_view s) { return *hex_decode(s); }

void le32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void le64(Bytes& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Copies raw bytes with no length in front. Where the format wants a length or a count, the caller
// has to write it first.
template <class A>
void put(Bytes& b, const A& a) {
  b.insert(b.end(), a.begin(), a.end());
}

// The compressed public key of the secret whose value is `k`.
PublicKey33 key_of(std::uint32_t k) {
  // Created on the first call and reused by later ones, since making a context is comparatively
  // costly.
  static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  // Secrets are 32-byte big-endian numbers, so the value goes into the last four bytes. `k` must
  // not be zero, which is no valid secret key.
  std::array<std::uint8_t, 32> sk{};
  sk[28] = static_cast<std::uint8_t>(k >> 24);
  sk[29] = static_cast<std::uint8_t>(k >> 16);
  sk[30] = static_cast<std::uint8_t>(k >> 8);
  sk[31] = static_cast<std::uint8_t>(k);
  secp256k1_pubkey pk;
  EXPECT_EQ(secp256k1_ec_pubkey_create(ctx, &pk, sk.data()), 1);
  PublicKey33 out;
  // Passed in as the buffer's capacity and overwritten with the length written, 33 for a
  // compressed key.
  std::size_t len = out.size();
  secp256k1_ec_pubkey_serialize(ctx, out.data(), &len, &pk, SECP256K1_EC_COMPRESSED);
  return out;
}

Bytes encode_full(const Transaction& tx) { return encode_to_vec(tx, encode_tx_full); }
Bytes encode_bare(const Transaction& tx) { return encode_to_vec(tx, encode_tx_without_witness); }

TEST(HashUnderneath, MatchesPublishedSha256Values) {
  std::ifstream f(std::string(QNMK_VECTOR_DIR) + "/sha256.json");
  const auto doc = nlohmann::json::parse(f);
  int checked = 0;
  for (const auto& v : doc["vectors"]) {
    const Bytes unit = unhex(v["message"].get<std::string>());
    std::string msg;
    // A vector holds a short unit and a repeat count, so a long message takes little room in the
    // file.
    for (int i = 0; i < v["repeat"].get<int>(); ++i) msg.append(unit.begin(), unit.end());
    EXPECT_EQ(display_hash32(sha256(msg)), v["digest"].get<std::string>()) << v["name"];
    ++checked;
  }
  // Without this count, an empty vector list would let the test pass without hashing anything.
  EXPECT_EQ(checked, 4);
}

TEST(KeySetCondition, SortsAndAcceptsValidSets) {
  const PublicKey33 a = key_of(1), b = key_of(2), c = key_of(3);
  std::vector<PublicKey33> sorted{a, b, c};
  std::sort(sorted.begin(), sorted.end());
  // Three orders of the same keys must give one condition. Otherwise the same key set could lock
  // coins under several different hashes.
  const std::vector<std::vector<PublicKey33>> orders{{a, b, c}, {c, b, a}, {b, c, a}};
  for (const auto& keys : orders) {
    auto cond = key_set_condition(2, keys);
    ASSERT_TRUE(cond.has_value());
    EXPECT_EQ(cond->threshold, 2);
    EXPECT_EQ(cond->keys, sorted);
  }
  // Sorting compares bytes unsigned: a key starting 03 sorts after one starting 02.
  for (std::size_t i = 1; i < sorted.size(); ++i) EXPECT_LT(sorted[i - 1], sorted[i]);

  std::vector<PublicKey33> fifteen;
  // Fifteen keys is the largest accepted set, and the threshold may be as high as the number of
  // keys. Sixteen are refused in the next test.
  for (std::uint32_t k = 1; k <= 15; ++k) fifteen.push_back(key_of(k));
  EXPECT_TRUE(key_set_condition(15, fifteen).has_value());
  EXPECT_TRUE(key_set_condition(1, fifteen).has_value());
}

TEST(KeySetCondition, RefusesBadSets) {
  const PublicKey33 a = key_of(1), b = key_of(2), c = key_of(3);
  PublicKey33 not_a_point = a;
  // A compressed key starts with 2 or 3, so this one fails on its form alone. The off-curve key
  // below has a correct prefix and fails only when the point is computed.
  not_a_point[0] = 4;
  PublicKey33 off_curve{};
  off_curve[0] = 2;
  off_curve[32] = 5;  // x = 5 has no point on secp256k1
  std::vector<PublicKey33> sixteen;
  for (std::uint32_t k = 1; k <= 16; ++k) sixteen.push_back(key_of(k));

  // In order: a repeated key, a threshold of zero, a threshold above the key count, no keys with
  // either threshold, sixteen keys with a low and a full threshold, and the two invalid keys. They
  // share one error, so callers can't tell the reasons apart.
  const std::vector<std::pair<std::uint8_t, std::vector<PublicKey33>>> cases{
      {2, {a, b, a}}, {0, {a, b, c}}, {4, {a, b, c}}, {1, {}}, {0, {}}, {1, sixteen}, {16, sixteen},
      {2, {a, b, not_a_point}}, {1, {off_curve}},
  };
  for (const auto& [m, keys] : cases) {
    auto cond = key_set_condition(m, keys);
    ASSERT_FALSE(cond.has_value()) << int(m) << " of " << keys.size();
    EXPECT_EQ(cond.error().kind, K::BadCondition);
    EXPECT_EQ(display_tx_error(cond.error()), "spend condition is malformed");
  }
}

TEST(LockHash, HashesThresholdCountAndKeys) {
  const PublicKey33 a = key_of(7);
  const SpendCondition single = single_key_condition(a);
  EXPECT_EQ(single.threshold, 1);
  ASSERT_EQ(single.keys.size(), 1u);

  // One threshold byte, then the key count as four little-endian bytes; with the 33-byte key that
  // makes 38.
  Bytes pre{0x01, 0x01, 0x00, 0x00, 0x00};
  put(pre, a);
  ASSERT_EQ(pre.size(), 38u);
  EXPECT_EQ(lock_hash(single), testref::tagged("QNMK/lock/v0", pre));

  // The keys are given out of order, but the preimage uses the sorted ones from the condition.
  // Rebuilding a lock from keys in the order received would give another hash.
  auto multi = key_set_condition(2, {key_of(3), key_of(1), key_of(2)});
  ASSERT_TRUE(multi);
  Bytes pre2{0x02, 0x03, 0x00, 0x00, 0x00};
  for (const auto& k : multi->keys) put(pre2, k);
  EXPECT_EQ(lock_hash(*multi), testref::tagged("QNMK/lock/v0", pre2));
}

TEST(TransactionEncoding, EmptyTransactions) {
  Transaction v2;  // the genesis transaction
  // Version, input count, output count and lock time, four bytes each. A default transaction has
  // version 2.
  const Bytes want2 = unhex("02000000" "00000000" "00000000" "00000000");
  EXPECT_EQ(encode_bare(v2), want2);
  EXPECT_EQ(encode_full(v2), want2);
  EXPECT_EQ(txid(v2), testref::tagged("QNMK/txid/v1", want2));
  // With no inputs both ids hash the same 16 bytes, so only their tags keep them apart.
  EXPECT_EQ(wtxid(v2), testref::tagged("QNMK/wtxid/v1", want2));
  EXPECT_NE(txid(v2), wtxid(v2));

  Transaction v3;
  v3.version = 3;
  // Version 3 writes the extension count even when it is zero, hence a fifth word.
  EXPECT_EQ(encode_full(v3), unhex("03000000" "00000000" "00000000" "00000000" "00000000"));
}

TEST(TransactionEncoding, ExtensionsOnlyInVersion3) {
  Transaction tx;
  tx.outputs.push_back(TxOutput{5, Hash32{}, output_lock::Plain{}});
  const Bytes plain_full = encode_full(tx);
  const Hash32 plain_id = txid(tx);
  // The version is still 2 here, so the extension is dropped without an error and the txid doesn't
  // commit to it.
  tx.extensions.push_back(TxExtension{2, {0xaa, 0xbb}});
  EXPECT_EQ(encode_full(tx), plain_full);
  EXPECT_EQ(txid(tx), plain_id);

  tx.version = 3;
  // Version 3, no inputs and one output. The extension list comes after the lock time, at the very
  // end of the bare encoding.
  Bytes want = unhex("03000000" "00000000" "01000000");
  le64(want, 5);
  put(want, Hash32{});
  want.push_back(0x00);
  le32(want, 0);                      // lock time
  le32(want, 1);                      // one extension
  le32(want, 2);                      // kind 2
  put(want, unhex("02000000aabb"));  // data as a byte string
  EXPECT_EQ(encode_bare(tx), want);
  EXPECT_EQ(txid(tx), testref::tagged("QNMK/txid/v1", want));
}

// Keeps the condition beside the transaction so that tests can write out its keys in their sorted
// order.
struct Fixture {
  Transaction tx;
  SpendCondition cond;
};

// One input and one output, with no signatures and the default witness; tests add what they need.
// Multi-byte numbers use differing bytes so that a wrong order shows. The transaction is only ever
// encoded or hashed here, so the coin it names need not exist.
Fixture two_of_three(std::uint32_t version) {
  Fixture f;
  f.cond = *key_set_condition(2, {key_of(11), key_of(12), key_of(13)});
  f.tx.version = version;
  TxInput in;
  for (std::size_t i = 0; i < 32; ++i) in.prevout.txid[i] = static_cast<std::uint8_t>(i);
  in.prevout.vout = 0x01020304;
  in.condition = f.cond;
  f.tx.inputs.push_back(in);
  Hash32 lock;
  lock.fill(0xcc);
  f.tx.outputs.push_back(TxOutput{0x1122334455667788ULL, lock, output_lock::Unlocking{}});
  f.tx.lock_time = 0x0a0b0c0d;
  return f;
}

TEST(TransactionEncoding, FullEncodingByteByByte) {
  Fixture f = two_of_three(2);
  WitnessSignature s0{0, {}}, s1{1, {}};
  s0.signature.fill(0x5a);
  s1.signature.fill(0xa5);

  // An input contributes just its txid and output index. The spend condition is left out along
  // with the signatures, because both belong to the witness.
  Bytes bare = unhex("02000000" "01000000");
  put(bare, f.tx.inputs[0].prevout.txid);
  bare.insert(bare.end(), {0x04, 0x03, 0x02, 0x01});
  le32(bare, 1);
  bare.insert(bare.end(), {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11});
  put(bare, f.tx.outputs[0].lock);
  bare.push_back(0x02);
  bare.insert(bare.end(), {0x0d, 0x0c, 0x0b, 0x0a});
  EXPECT_EQ(encode_bare(f.tx), bare);

  // Taken before signing, to compare with the ids afterwards.
  const Hash32 unsigned_txid = txid(f.tx);
  const Hash32 unsigned_wtxid = wtxid(f.tx);
  f.tx.inputs[0].signatures = {s0, s1};
  EXPECT_EQ(txid(f.tx), unsigned_txid);  // signatures never change the id
  EXPECT_NE(wtxid(f.tx), unsigned_wtxid);

  // The witness has the threshold, the counted keys and the counted signatures. Each signature is
  // one index byte followed by 64 signature bytes.
  Bytes witness{0x02};
  le32(witness, 3);
  for (const auto& k : f.cond.keys) put(witness, k);
  le32(witness, 2);
  witness.push_back(0);
  put(witness, s0.signature);
  witness.push_back(1);
  put(witness, s1.signature);
  EXPECT_EQ(witness.size(), 238u);  // 1 + 4 + 99 + 4 + 2 * 65

  // Witness data isn't interleaved with the inputs: it follows the complete bare encoding, after
  // the lock time.
  Bytes full = bare;
  put(full, witness);
  EXPECT_EQ(encode_full(f.tx), full);
  EXPECT_EQ(wtxid(f.tx), testref::tagged("QNMK/wtxid/v1", full));
  EXPECT_EQ(txid(f.tx), testref::tagged("QNMK/txid/v1", bare));

  // Version 2 writes the plain witness whatever the witness kind says.
  f.tx.inputs[0].witness = witness::Program{9, {1, 2}, {{3}}};
  EXPECT_EQ(encode_full(f.tx), full);
}

TEST(TransactionEncoding, Version3WitnessKinds) {
  Fixture f = two_of_three(3);
  WitnessSignature s0{0, {}};
  s0.signature.fill(0x11);
  f.tx.inputs[0].signatures = {s0};
  // The bare encoding has no witness data, so this length stays right while the witness is
  // replaced below, and witness_of can cut the full encoding at this point.
  const std::size_t bare_len = encode_bare(f.tx).size();

  // The plain body: threshold, keys and signatures. Version 3 reuses it unchanged, both behind
  // kind byte 0 and at the end of a policy branch.
  Bytes plain{0x02};
  le32(plain, 3);
  for (const auto& k : f.cond.keys) put(plain, k);
  le32(plain, 1);
  plain.push_back(0);
  put(plain, s0.signature);

  auto witness_of = [&](const Transaction& tx) {
    const Bytes full = encode_full(tx);
    return Bytes(full.begin() + static_cast<std::ptrdiff_t>(bare_len), full.end());
  };

  Bytes want_plain{0x00};
  put(want_plain, plain);
  EXPECT_EQ(witness_of(f.tx), want_plain);

  Hash32 h1;
  h1.fill(0x77);
  f.tx.inputs[0].witness = witness::PolicyBranch{0x05, 0x01020304, {h1}};
  // Kind byte 1, the branch's own byte 0x05, its word in little-endian order, then a hash count of
  // 1. The hash follows, and after it the plain body without a kind byte of its own.
  Bytes want_branch{0x01, 0x05, 0x04, 0x03, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00};
  put(want_branch, h1);
  put(want_branch, plain);
  EXPECT_EQ(witness_of(f.tx), want_branch);

  f.tx.inputs[0].witness = witness::Program{0x42, {0xde, 0xad}, {{0x01}, {}}};
  // A program's own first byte, 0x42, stands where the kind byte would be. Then come the body with
  // its length and two counted items, the empty one being just a zero length. The input's keys and
  // signatures are not written at all.
  const Bytes want_program = unhex("42" "02000000dead" "02000000" "0100000001" "00000000");
  EXPECT_EQ(witness_of(f.tx), want_program);
}

// Only version 3 writes extensions and witness kinds; every other version,
// above 3 as well as below, writes the same bytes as without them.
TEST(TransactionEncoding, VersionsOtherThan3WriteNeitherExtensionsNorKinds) {
  // Values on both sides of 2 and 3, up to the 32-bit maximum. The encoder doesn't refuse an
  // unknown version; it writes the version 2 layout, so a test such as "version >= 3" in the
  // encoder would fail here.
  for (const std::uint32_t version : {0u, 1u, 4u, 5u, 0xFFFFFFFFu}) {
    Fixture f = two_of_three(version);
    WitnessSignature s0{0, {}};
    s0.signature.fill(0x33);
    f.tx.inputs[0].signatures = {s0};
    const Bytes bare = encode_bare(f.tx);
    const Bytes full = encode_full(f.tx);
    // The plain body follows directly, with no kind byte in front of it.
    Bytes want_full = bare;
    want_full.push_back(0x02);
    le32(want_full, 3);
    for (const auto& k : f.cond.keys) put(want_full, k);
    le32(want_full, 1);
    want_full.push_back(0);
    put(want_full, s0.signature);
    EXPECT_EQ(full, want_full) << "version " << version;

    // A copy, so the extensions don't carry over into the witness checks below.
    Transaction with = f.tx;
    with.extensions = {{2, {0xaa}}, {3, {}}};
    EXPECT_EQ(encode_bare(with), bare) << "version " << version;
    EXPECT_EQ(encode_full(with), full) << "version " << version;
    EXPECT_EQ(txid(with), txid(f.tx)) << "version " << version;

    // Neither kind leaves a trace in these versions, so a changed witness kind can't be detected
    // from the bytes or from the wtxid.
    for (const Witness& w : {Witness{witness::PolicyBranch{0x05, 7, {Hash32{}}}},
                             Witness{witness::Program{0x42, {0xde, 0xad}, {{0x01}}}}}) {
      Transaction kinds = f.tx;
      kinds.inputs[0].witness = w;
      EXPECT_EQ(encode_full(kinds), full) << "version " << version << ", witness kind " << w.index();
    }
  }
}

TEST(OutputLockEncoding, EveryKind) {
  output_lock::Staked st;
  st.voting_key.fill(0x01);
  st.owner_lock.fill(0x02);
  st.finality_key.fill(0x03);
  st.deposit_signature.fill(0x04);
  const Bytes staked = encode_to_vec(OutputLock{st}, encode_output_lock);
  // 1 kind byte + 33 + 32 + 48 + 96 = 210. Each field is filled with its own value, so the range
  // checks below catch swapped fields as well as wrong widths.
  ASSERT_EQ(staked.size(), 210u);
  EXPECT_EQ(staked[0], 0x01);
  // voting key, then the owner lock hash before the finality key, then the deposit signature.
  EXPECT_TRUE(std::all_of(staked.begin() + 1, staked.begin() + 34, [](auto b) { return b == 1; }));
  EXPECT_TRUE(std::all_of(staked.begin() + 34, staked.begin() + 66, [](auto b) { return b == 2; }));
  EXPECT_TRUE(std::all_of(staked.begin() + 66, staked.begin() + 114, [](auto b) { return b == 3; }));
  EXPECT_TRUE(std::all_of(staked.begin() + 114, staked.end(), [](auto b) { return b == 4; }));

  EXPECT_EQ(encode_to_vec(OutputLock{output_lock::Plain{}}, encode_output_lock), Bytes{0x00});
  EXPECT_EQ(encode_to_vec(OutputLock{output_lock::Unlocking{}}, encode_output_lock), Bytes{0x02});

  Bytes eighty(80);
  for (std::size_t i = 0; i < 80; ++i) eighty[i] = static_cast<std::uint8_t>(i + 1);
  // The factory returns an empty optional for data over 80 bytes, so the limit is enforced before
  // a lock value exists.
  auto data = output_lock::Data::make(eighty);
  ASSERT_TRUE(data);
  // Kind byte 3, then the length 80 (0x50) as four bytes. Empty data, tested below, still writes
  // its zero length.
  Bytes want_data = unhex("0350000000");
  put(want_data, eighty);
  EXPECT_EQ(encode_to_vec(OutputLock{*data}, encode_output_lock), want_data);
  EXPECT_FALSE(output_lock::Data::make(Bytes(81)).has_value());
  EXPECT_EQ(encode_to_vec(OutputLock{*output_lock::Data::make({})}, encode_output_lock), unhex("0300000000"));

  Bytes sixty_four(64, 0xee);
  // As in a program witness, the version byte 0x51 serves as the kind byte. The body may be up to
  // 64 bytes (0x40), and 65 is refused.
  auto program = output_lock::Program::make(0x51, sixty_four);
  ASSERT_TRUE(program);
  Bytes want_program = unhex("5140000000");
  put(want_program, sixty_four);
  EXPECT_EQ(encode_to_vec(OutputLock{*program}, encode_output_lock), want_program);
  EXPECT_FALSE(output_lock::Program::make(0x51, Bytes(65)).has_value());

  // Equality looks at the held bytes only.
  EXPECT_EQ(*output_lock::Data::make(Bytes{1, 2}), *output_lock::Data::make(Bytes{1, 2}));
  // The length counts too: an extra zero byte makes the data different, even if spare room in the
  // storage is also zero.
  EXPECT_NE(*output_lock::Data::make(Bytes{1, 2}), *output_lock::Data::make(Bytes{1, 2, 0}));
  EXPECT_NE(*output_lock::Program::make(1, Bytes{1}), *output_lock::Program::make(2, Bytes{1}));
}

TEST(Sighash, PreimageAndWhatItBindsTo) {
  Fixture f = two_of_three(2);
  const Hash32 id = txid(f.tx);
  TxOutput spent{123456789, lock_hash(f.cond), output_lock::Plain{}};
  const auto& magic = network_params(Network::Testnet).magic;

  // Network magic, txid, input index, then the spent coin as amount, lock and output lock. The
  // final zero byte is the Plain kind.
  Bytes pre{'Q', 'N', 'M', 'T'};
  put(pre, id);
  le32(pre, 1);
  le64(pre, spent.amount);
  put(pre, spent.lock);
  pre.push_back(0x00);
  // The transaction has just one input, yet index 1 is accepted: sighash hashes the index it is
  // given without checking it against a transaction.
  EXPECT_EQ(sighash(magic, id, 1, spent), testref::tagged("QNMK/sighash/v1", pre));

  // A signature made for one input can't be reused for another, nor, by the next check, for the
  // same transaction on a different network.
  EXPECT_NE(sighash(magic, id, 0, spent), sighash(magic, id, 1, spent));
  EXPECT_NE(sighash(network_params(Network::Mainnet).magic, id, 0, spent), sighash(magic, id, 0, spent));
  TxOutput staked = spent;
  staked.output_lock = output_lock::Staked{};
  EXPECT_NE(sighash(magic, id, 0, staked), sighash(magic, id, 0, spent));

  // A staked coin commits to its whole lock payload, not only its kind.
  output_lock::Staked st;
  // Each field gets its own fill value, so leaving one out or swapping two would change the
  // expected hash.
  st.voting_key.fill(0x31);
  st.owner_lock.fill(0x32);
  st.finality_key.fill(0x33);
  st.deposit_signature.fill(0x34);
  staked.output_lock = st;
  Bytes staked_pre{'Q', 'N', 'M', 'T'};
  put(staked_pre, id);
  le32(staked_pre, 0);
  le64(staked_pre, staked.amount);
  put(staked_pre, staked.lock);
  staked_pre.push_back(0x01);
  put(staked_pre, st.voting_key);
  put(staked_pre, st.owner_lock);
  put(staked_pre, st.finality_key);
  put(staked_pre, st.deposit_signature);
  // Magic, txid, index, amount, lock and the 210-byte staked output lock: 290 bytes in all.
  ASSERT_EQ(staked_pre.size(), 4u + 32 + 4 + 8 + 32 + 210);
  EXPECT_EQ(sighash(magic, id, 0, staked), testref::tagged("QNMK/sighash/v1", staked_pre));
}

TEST(TxErrorText, EveryVariant) {
  // Every row is built with the number 7, which appears only in texts that use it. It is the
  // version in the first row and an input index in the others. BadSnRecord has no row because its
  // text comes from an inner error, tested separately below. With it, the 35 rows make 36 kinds,
  // which matches the last value of 35.
  const std::pair<K, const char*> cases[] = {
      {K::UnsupportedTxVersion, "unsupported transaction version 7"},
      {K::TxTooLarge, "transaction is larger than the size limit"},
      {K::TooManyInputsOrOutputs, "too many inputs or outputs"},
      {K::NoOutputs, "transaction has no outputs"},
      {K::ZeroAmount, "output amount is zero"},
      {K::OutputOverflow, "output total overflows or exceeds the supply cap"},
      {K::DuplicateInput, "the same coin is spent twice in one transaction"},
      {K::BadCondition, "spend condition is malformed"},
      {K::BadSignatureList, "signature list is malformed"},
      {K::MissingCoin, "input 7 spends a coin that does not exist or is already spent"},
      {K::ImmatureReward, "input 7 spends a mining reward that is not yet mature"},
      {K::ConditionMismatch, "input 7 reveals a spend condition that does not match the coin"},
      {K::BadPublicKey, "input 7 has an invalid public key"},
      {K::BadInputSignature, "input 7 has an invalid signature"},
      {K::InputOverflow, "input total overflows"},
      {K::OutputsExceedInputs, "outputs are worth more than inputs"},
      {K::LockedUntilLater, "transaction is locked until a later block"},
      {K::MisplacedCoinbase, "coinbase transaction outside the first position of a block"},
      {K::StakeTooSmall, "a stake must be at least the minimum stake amount"},
      {K::BadVotingKey, "a stake's voting key is not a valid public key"},
      {K::BadFinalityKey, "a stake's finality key is not a valid BLS public key"},
      {K::BadDepositSignature, "a stake's deposit signature doesn't verify under its finality key"},
      {K::MixedFinalityKeys, "an unstaking transaction spends stakes of more than one finality key"},
      {K::StillUnlocking, "input 7 spends coins that are still unlocking from staking"},
      {K::StakeMustUnlock, "staked coins can only be moved into unlocking outputs, and not mixed with other coins"},
      {K::UnlockingWithoutUnstake, "only a transaction that unstakes coins may create unlocking outputs"},
      {K::UnstakeFeeTooHigh, "an unstaking transaction's fee is above the allowed maximum"},
      {K::BadExtensions,
       "extensions are malformed: too many or too large, out of order, or on a version 2 transaction"},
      {K::BadDataOutput,
       "a data output must have amount zero and no lock, and a transaction may have at most one"},
      {K::SpendsDataOutput, "input 7 spends a data output, which is never spendable"},
      {K::BadWitness,
       "a witness is malformed: a policy branch out of place, a reserved version carrying more than its body, or "
       "anything but a plain witness on a version 2 transaction"},
      {K::PolicyNotMature, "input 7 spends through a policy branch whose waiting period isn't over"},
      {K::UnstakeMustKeepLock, "input 7 unstakes through a branch with a wait, so every output must keep its lock"},
      {K::MalformedHashLock, "a hash-locked spend is malformed: its program or its data isn't in the one valid form"},
      {K::WrongHashSecret, "input 7 claims a hash-locked coin with the wrong secret"},
  };
  for (const auto& [kind, text] : cases) {
    EXPECT_EQ(display_tx_error(TxError{kind, 7}), text) << static_cast<int>(kind);
  }
  // These fixed numbers reveal an enumerator inserted or moved earlier in the list, which the
  // texts alone would not.
  EXPECT_EQ(static_cast<int>(K::WrongHashSecret), 35);
  EXPECT_EQ(static_cast<int>(K::BadSnRecord), 28);
  EXPECT_EQ(to_error(TxError{K::BadCondition}).text(), "spend condition is malformed");
}

TEST(SnRecordErrorText, EveryVariantAndInsideBadSnRecord) {
  // Thirteen rows for the values 0 to 12, the last of which is pinned at the end of the test.
  const std::pair<S, const char*> cases[] = {
      {S::Undecodable, "a delegation or service-node record doesn't decode, or breaks a format rule"},
      {S::InCoinbase, "delegation and service-node records aren't allowed in a coinbase"},
      {S::TooEarly, "delegation and service-node records aren't allowed before the delegation height"},
      {S::BadExpiry, "a record's expiry is past, or more than an epoch ahead"},
      {S::BadSequence, "a record's sequence number isn't the next one"},
      {S::BadRecordSignature, "a record's signature is invalid"},
      {S::AlreadyRegistered, "the service node is already registered"},
      {S::NotRegistered, "the service node isn't registered, or is retiring"},
      {S::SelfStakeTooLow, "the node's self-stake is below the minimum"},
      {S::NotAStake, "a delegation names a coin that isn't an unspent stake"},
      {S::SelfDelegation, "a stake can't be delegated to its own voting key"},
      {S::OverConcentration, "the delegation would put the node over the concentration cap"},
      {S::DelegationOverflow, "delegation state overflowed"},
  };
  for (const auto& [kind, text] : cases) {
    EXPECT_EQ(display_sn_record_error(kind), text);
    TxError e{K::BadSnRecord};
    // BadSnRecord needs this inner kind to be set, since its display is the inner text with
    // nothing added. Both display functions must therefore return the same string.
    e.sn_record = kind;
    EXPECT_EQ(display_tx_error(e), text);
  }
  EXPECT_EQ(static_cast<int>(S::DelegationOverflow), 12);
}

}  // namespace
}  // namespace qnmk
