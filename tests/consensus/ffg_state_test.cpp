/*
 * Checks the finality state's byte layouts and hashes against preimages put together by hand from
 * literal tags and little-endian integers. The hashing runs upward: entries are encoded, encoded
 * entries are hashed in chunks, a set's item count and chunk hashes give its root, and the scalar
 * fields followed by the five set roots give the state root. The larger test compares single
 * encodings first, then reuses the chunk hashes it has just checked to build the expected state
 * root.
 */
#include "qnmk/consensus/ffg_state.hpp"

#include <gtest/gtest.h>

#include "consensus/reference_hash.hpp"

namespace qnmk {
namespace {

using namespace testref;

// The order is part of the hash: the genesis test appends one root per tag in this sequence, so
// moving an entry changes the state root.
const char* const kRootTags[] = {"QNMK/ffg-validators/v2", "QNMK/ffg-stakes/v2", "QNMK/ffg-unbonding/v2",
                                 "QNMK/ffg-proven/v2", "QNMK/ffg-banned/v2"};

TEST(FfgStateTest, GenesisStateRoot) {
  const FfgState genesis;
  Writer fields;
  encode_ffg_state_fields(genesis.fields, fields);
  EXPECT_EQ(fields.bytes(), zeros(188));

  // The scalar part is 188 bytes and five 32-byte roots follow, which makes 348. Each empty set
  // still contributes a root, taken over a four-byte count of 0 with no chunk hashes after it.
  Buf pre = zeros(188);
  for (const char* tag : kRootTags) pre = cat({pre, tagged(tag, zeros(4))});
  ASSERT_EQ(pre.size(), 348u);
  const Hash32 root = ffg_state_root(genesis);
  EXPECT_EQ(root, tagged("QNMK/ffg-state/v1", pre));
  EXPECT_EQ(hex(root), "8ec4ccd3b3be20685fbd5dba25df7ef10385b99e18c193e1c063b707a1452757");
}

TEST(FfgStateTest, ScalarFieldsLayout) {
  FfgStateFields f;
  f.field3 = 0;  // present, value 0: told apart from absent by the flag alone
  Writer present_zero;
  encode_ffg_state_fields(f, present_zero);
  // A present field3 adds its eight bytes, so 188 becomes 196. Its flag is at index 2, behind the
  // one-byte field1 and field2.
  Buf expected_zero = zeros(196);
  expected_zero[2] = 1;
  EXPECT_EQ(present_zero.bytes(), expected_zero);

  // Values follow the field numbers, so two swapped fields give different bytes. The total stays
  // at 196 because field3 is still present.
  f.field1 = 1;
  f.field2 = 2;
  f.field3 = 0x0303030303030303ULL;
  f.fields4_6 = {4, {}, 6};
  f.fields4_6.hash.fill(0x05);
  f.fields7_9 = {7, {}, 9};
  f.fields7_9.hash.fill(0x08);
  f.field10 = 10;
  f.fields11_13 = {11, {}, 13};
  f.fields11_13.hash.fill(0x0c);
  f.fields14_18 = {14, 15, 16, 17, 18};
  f.fields19_21 = {19, 20, 21};
  const Buf expected = cat({Buf{1, 2, 1}, le64(0x0303030303030303ULL), le64(4), fill(32, 5), le32(6), le64(7),
                            fill(32, 8), le32(9), Buf{10}, le64(11), fill(32, 12), le32(13), le64(14), le64(15),
                            le64(16), le64(17), le64(18), le32(19), le32(20), le32(21)});
  ASSERT_EQ(expected.size(), 196u);
  Writer w;
  encode_ffg_state_fields(f, w);
  EXPECT_EQ(w.bytes(), expected);
}

BlsPublicKey bls_key(std::uint8_t b) {
  BlsPublicKey k{};
  k.fill(b);
  return k;
}

TEST(FfgStateTest, ItemEncodingsPutKeysFirst) {
  Writer v;
  encode_validator_entry(FfgValidator{bls_key(0x11), 0x0102030405060708ULL, 1, 2, 3}, v);
  EXPECT_EQ(v.bytes(), cat({fill(48, 0x11), le64(0x0102030405060708ULL), Buf{1, 2, 3}}));
  EXPECT_EQ(v.size(), 59u);

  OutPoint key;
  key.txid.fill(0xee);
  key.vout = 0x0a0b0c0d;
  FfgStake s{bls_key(0x22), 1, 2, 3, 4, {}, 5, 6, 7};
  s.hash.fill(0x33);
  Writer st;
  encode_stake_entry(key, s, st);
  // The 36-byte outpoint leads, then 48 + 8 + 1 + 4 + 4 + 32 + 3 * 8 bytes of stake, 157 in all.
  const Buf es = cat({fill(32, 0xee), le32(0x0a0b0c0d), fill(48, 0x22), le64(1), Buf{2}, le32(3), le32(4),
                      fill(32, 0x33), le64(5), le64(6), le64(7)});
  ASSERT_EQ(es.size(), 157u);
  EXPECT_EQ(st.bytes(), es);

  FfgUnbonding u{bls_key(0x44), {}, 8, 9};
  u.hash.fill(0x55);
  const Buf eu = cat({fill(32, 0xee), le32(0x0a0b0c0d), fill(48, 0x44), fill(32, 0x55), le64(8), le64(9)});
  ASSERT_EQ(eu.size(), 132u);
  EXPECT_EQ(encode_unbonding_entry(key, u), eu);

  FfgState state;
  // One outpoint may be a key in both maps, since the sets are hashed under separate tags.
  state.stakes[key] = s;
  state.unbonding[key] = u;
  state.proven[bls_key(0x66)] = 0x01020304;
  state.banned.insert(bls_key(0x77));
  const FfgSetRoots roots = ffg_set_roots(state);
  // With a single item the chunk preimage is just the encoded entry. The item count enters one
  // level up, in the set root.
  EXPECT_EQ(roots.stakes.chunk_hashes.at(0), tagged("QNMK/ffg-stakes-chunk/v1", es));
  EXPECT_EQ(roots.unbonding.chunk_hashes.at(0), tagged("QNMK/ffg-unbonding-chunk/v1", eu));
  EXPECT_EQ(roots.proven.chunk_hashes.at(0),
            tagged("QNMK/ffg-proven-chunk/v1", cat({fill(48, 0x66), le32(0x01020304)})));
  EXPECT_EQ(roots.banned.chunk_hashes.at(0), tagged("QNMK/ffg-banned-chunk/v1", fill(48, 0x77)));
  EXPECT_TRUE(roots.validators.chunk_hashes.empty());

  // The roots in the order validators, stakes, unbonding, proven, banned.
  auto one_item_root = [](const char* root_tag, const H32& chunk) { return tagged(root_tag, cat({le32(1), chunk})); };
  // No validator was added, so that set keeps its count-only root while the other four hash a
  // count of 1 and one chunk hash.
  const Buf pre = cat({zeros(188), tagged("QNMK/ffg-validators/v2", zeros(4)),
                       one_item_root("QNMK/ffg-stakes/v2", roots.stakes.chunk_hashes[0]),
                       one_item_root("QNMK/ffg-unbonding/v2", roots.unbonding.chunk_hashes[0]),
                       one_item_root("QNMK/ffg-proven/v2", roots.proven.chunk_hashes[0]),
                       one_item_root("QNMK/ffg-banned/v2", roots.banned.chunk_hashes[0])});
  EXPECT_EQ(ffg_state_root(state), tagged("QNMK/ffg-state/v1", pre));
}

TEST(FfgStateTest, ValidatorChunks) {
  // A chunk holds up to 1024 validators: 1024 fill exactly one, and 1025 open a second.
  for (const auto& [n, chunks] : {std::pair<std::size_t, std::size_t>{1024, 1}, {1025, 2}}) {
    std::vector<FfgValidator> validators(n);
    // The keys are all zero here, so the word is what tells the entries apart.
    for (std::size_t i = 0; i < n; ++i) validators[i].word = i;
    const ChunkedList list = validators_chunks(validators, chunk_tags::FFG_VALIDATORS);
    EXPECT_EQ(list.item_count, n);
    ASSERT_EQ(list.chunk_hashes.size(), chunks);
    if (n == 1025) {
      Writer last;
      encode_validator_entry(validators.back(), last);
      // The second chunk holds only the entry at index 1024, hashed as its own 59 bytes without
      // padding up to a full chunk.
      EXPECT_EQ(list.chunk_hashes[1], tagged("QNMK/ffg-validators-chunk/v1", last.bytes()));
    }
  }
}

}  // namespace
}  // namespace qnmk
