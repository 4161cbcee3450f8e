/*
 * Checks the byte layouts and hashes of a block's parts against encodings rebuilt here with the
 * reference helpers of testref. The tests climb from the Merkle tree, header and seal through the
 * vote, attestation and evidence records to their list hashes. Stake change sets are then gathered
 * from whole blocks, sorted where order matters, and hashed. The last test puts these hashes in
 * the commitment list, whose Merkle root is the commitment root.
 */
#include "qnmk/consensus/block.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "consensus/reference_hash.hpp"

namespace qnmk {
namespace {

using namespace testref;

// Byte i is seed * 31 + i modulo 256, so different seeds give different first bytes. Sorting tests
// rely on this wrap: seed 60 starts with 0x44, below seed 40 with 0xd8.
Hash32 value(std::uint8_t seed) {
  Hash32 h{};
  for (std::size_t i = 0; i < h.size(); ++i) h[i] = static_cast<std::uint8_t>(seed * 31 + i);
  return h;
}

// Leaves and inner nodes are hashed under separate tags, so the same bytes give unrelated hashes
// in the two roles.
H32 leaf(const H32& v) { return tagged("QNMK/merkle/leaf", v); }
H32 node(const H32& l, const H32& r) { return tagged("QNMK/merkle/node", cat({l, r})); }

// ---- Merkle tree -----------------------------------------------------------

TEST(MerkleTest, RootsOfSmallLists) {
  std::vector<Hash32> v;
  for (std::uint8_t i = 0; i < 5; ++i) v.push_back(value(i));
  const H32 l0 = leaf(v[0]), l1 = leaf(v[1]), l2 = leaf(v[2]), l3 = leaf(v[3]), l4 = leaf(v[4]);

  // An empty list has the all-zero root; nothing is hashed for it.
  EXPECT_EQ(merkle_root({}), Hash32{});
  // A single value's root is its leaf hash, with no node hash on top.
  EXPECT_EQ(merkle_root(std::span(v).first(1)), l0);
  EXPECT_EQ(merkle_root(std::span(v).first(2)), node(l0, l1));
  // The odd node is carried up, not paired with itself.
  EXPECT_EQ(merkle_root(std::span(v).first(3)), node(node(l0, l1), l2));
  EXPECT_EQ(merkle_root(std::span(v).first(4)), node(node(l0, l1), node(l2, l3)));
  // Five leaves shrink to 3, 2 and then 1 nodes. The fifth leaf hash is carried up twice and is
  // first combined at the root.
  EXPECT_EQ(merkle_root(v), node(node(node(l0, l1), node(l2, l3)), l4));
}

TEST(MerkleTest, LevelCarriesTheLastNodeUnchanged) {
  const std::vector<Hash32> nodes{value(1), value(2), value(3)};
  // merkle_level takes its input as finished nodes and adds no leaf hash; that step belongs to
  // merkle_leaves, checked at the end.
  const std::vector<Hash32> up = merkle_level(nodes);
  ASSERT_EQ(up.size(), 2u);
  EXPECT_EQ(up[0], node(nodes[0], nodes[1]));
  EXPECT_EQ(up[1], nodes[2]);
  EXPECT_EQ(merkle_leaves(nodes)[2], leaf(nodes[2]));
}

// ---- Header and seal -------------------------------------------------------

BlockHeader sample_header() {
  BlockHeader h;
  // The bytes within each integer differ and the hashes use different seeds, so a swapped field or
  // a reversed byte order changes the encoding. This one must come out as 01 02 03 04.
  h.version = 0x04030201;
  h.first_hash = value(1);
  h.commitment_root = value(2);
  h.filter_header = value(3);
  h.stake_root = value(4);
  h.fifth_hash = value(5);
  h.time = 0x1112131415161718ULL;
  h.bits = 0x21222324;
  h.header_byte = 0x99;
  h.nonce = 0x3132333435363738ULL;
  h.sixth_hash = value(6);
  return h;
}

TEST(BlockHeaderTest, EncodingIs217BytesFieldByField) {
  const BlockHeader h = sample_header();
  Writer w;
  encode_block_header(h, w);
  const Buf expected = cat({le32(0x04030201), value(1), value(2), value(3), value(4), value(5),
                            le64(0x1112131415161718ULL), le32(0x21222324), Buf{0x99},
                            le64(0x3132333435363738ULL), value(6)});
  // 4 bytes of version and five hashes make 164, time brings it to 172 and bits to 176. The single
  // header byte sits there, then the 8-byte nonce ends at 185 and the last hash at 217.
  ASSERT_EQ(expected.size(), 217u);
  EXPECT_EQ(w.bytes(), expected);
  EXPECT_EQ(w.bytes()[176], 0x99);
  EXPECT_EQ(w.bytes()[177], 0x38);  // nonce at 177, least significant byte first
  EXPECT_EQ(block_header_hash(h), ref_sha256(ref_sha256(expected)));
}

TEST(SealTest, EncodingsAndHash) {
  Writer none;
  encode_seal(seal::None{}, none);
  EXPECT_EQ(none.bytes(), Buf{0x00});
  EXPECT_EQ(seal_hash(seal::None{}), ref_sha256(Buf{0x00}));  // plain SHA-256, not tagged, not doubled

  Writer empty_parent;
  encode_seal(seal::ParentHeader{}, empty_parent);
  // 1 kind byte, 4 for the empty field1 length, 32 for field2, 4 each for the field3 count,
  // field4, the field5 count and field6, then 80 for field7. Empty lists still write their count.
  EXPECT_EQ(empty_parent.size(), 133u);

  seal::ParentHeader ph;
  ph.field1 = {0xaa, 0xbb};
  ph.field2 = value(7);
  ph.field3 = {value(8)};
  ph.field4 = 5;
  ph.field5 = {value(9), value(10)};
  ph.field6 = 6;
  ph.field7.fill(0x77);
  Writer wph;
  encode_seal(ph, wph);
  // Byte strings and hash lists carry a 32-bit count in front, while fixed-size fields such as
  // field2 and field7 are written bare.
  const Buf eph = cat({Buf{0x01}, le32(2), Buf{0xaa, 0xbb}, value(7), le32(1), value(8), le32(5), le32(2), value(9),
                       value(10), le32(6), fill(80, 0x77)});
  EXPECT_EQ(wph.bytes(), eph);
  EXPECT_EQ(seal_hash(ph), ref_sha256(eph));

  seal::ParentBlob pb;
  pb.field1 = {1};
  pb.field2 = {2, 3};
  pb.field3 = 0x0102030405060708ULL;
  pb.field4 = {value(11)};
  pb.field5 = 9;
  pb.field6 = 10;
  pb.field7 = {};
  Writer wpb;
  encode_seal(pb, wpb);
  // field3 takes 8 bytes here, unlike the 4-byte integers field5 and field6, and the empty field7
  // ends the encoding as a bare zero count.
  const Buf epb = cat({Buf{0x02}, le32(1), Buf{1}, le32(2), Buf{2, 3}, le64(0x0102030405060708ULL), le32(1),
                       value(11), le32(9), le32(10), le32(0)});
  EXPECT_EQ(wpb.bytes(), epb);
}

// ---- Votes, attestations, evidence and their list hashes -------------------

Vote sample_vote() {
  Vote v;
  v.field1 = value(20);
  v.field2 = 0x01020304;
  v.field3 = value(21);
  v.field4 = 0x05;
  v.field5 = 0x06070809;
  v.field6.fill(0x66);
  return v;
}

FfgVoteFields sample_vote_fields() {
  return FfgVoteFields{11, 12, value(30), 13, value(31)};
}

// The 88 bytes of the vote fields, without any length in front; attestations and both sides of
// evidence embed them as they are.
Buf vote_fields_bytes() { return cat({le64(11), le64(12), value(30), le64(13), value(31)}); }

TEST(BlockListsTest, RecordEncodings) {
  Writer wv;
  encode_vote(sample_vote(), wv);
  const Buf ev = cat({value(20), le32(0x01020304), value(21), Buf{0x05}, le32(0x06070809), fill(64, 0x66)});
  ASSERT_EQ(ev.size(), 137u);
  EXPECT_EQ(wv.bytes(), ev);

  Attestation a;
  a.field1 = 3;
  a.vote = sample_vote_fields();
  a.field7 = {9, 8, 7};
  a.field8.fill(0x88);
  Writer wa;
  encode_attestation(a, wa);
  const Buf ea = cat({le32(3), vote_fields_bytes(), le32(3), Buf{9, 8, 7}, fill(96, 0x88)});
  // 192 is the fixed part: 4 for field1, 88 for the vote, 4 for the field7 length and 96 for
  // field8. Only the 3 bytes of field7 vary.
  EXPECT_EQ(ea.size(), 192u + 3);
  EXPECT_EQ(wa.bytes(), ea);

  Evidence e;
  e.first.keys = {BlsPublicKey{}};
  e.first.keys[0].fill(0x41);
  e.first.vote = sample_vote_fields();
  e.first.signature.fill(0x42);
  // This side has the same vote but no keys and another signature, so it covers a zero key count
  // and would expose swapped sides.
  e.second.vote = sample_vote_fields();
  e.second.signature.fill(0x43);
  BlsPublicKey pk{};
  pk.fill(0x44);
  BlsSignature sig{};
  sig.fill(0x45);
  e.pairs = {{pk, sig}};
  Writer we;
  encode_evidence(e, we);
  // Each side is a counted key list, the vote fields and a signature; a counted list of key and
  // signature pairs follows.
  const Buf ee = cat({le32(1), fill(48, 0x41), vote_fields_bytes(), fill(96, 0x42),  //
                      le32(0), vote_fields_bytes(), fill(96, 0x43),                   //
                      le32(1), fill(48, 0x44), fill(96, 0x45)});
  EXPECT_EQ(we.bytes(), ee);

  // List hashes: the count, then each element.
  const std::vector<Vote> votes{sample_vote()};
  EXPECT_EQ(votes_hash(votes), tagged("QNMK/votes/v1", cat({le32(1), ev})));
  const std::vector<Attestation> atts{a};
  EXPECT_EQ(attestations_hash(atts), tagged("QNMK/ffg-attestations/v1", cat({le32(1), ea})));
  const std::vector<Evidence> evs{e};
  EXPECT_EQ(evidence_hash(evs), tagged("QNMK/ffg-evidence/v1", cat({le32(1), ee})));
  // An extension is written as its 32-bit kind, then the length of its data, then the data.
  const std::vector<BlockExtension> exts{{0x0a0b0c0d, {1, 2}}};
  EXPECT_EQ(block_ext_hash(exts), tagged("QNMK/block-ext/v1", cat({le32(1), le32(0x0a0b0c0d), le32(2), Buf{1, 2}})));
}

TEST(BlockListsTest, EmptyListsHashTheirZeroCount) {
  // An empty list is hashed as a 4-byte zero count under its own tag. It does not become the zero
  // hash, as the empty Merkle root does.
  EXPECT_EQ(votes_hash({}), tagged("QNMK/votes/v1", zeros(4)));
  EXPECT_EQ(attestations_hash({}), tagged("QNMK/ffg-attestations/v1", zeros(4)));
  EXPECT_EQ(evidence_hash({}), tagged("QNMK/ffg-evidence/v1", zeros(4)));
  EXPECT_EQ(block_ext_hash({}), tagged("QNMK/block-ext/v1", zeros(4)));
}

// ---- Stake change sets -----------------------------------------------------

TxInput input_spending(std::uint8_t seed, std::uint32_t vout) {
  TxInput in;
  in.prevout = OutPoint{value(seed), vout};
  return in;
}

// Amount and lock stay fixed, because the tests choose outputs by the variant in output_lock
// alone.
TxOutput output_with(OutputLock lock) {
  TxOutput out;
  out.amount = 5;
  out.lock = value(99);
  out.output_lock = std::move(lock);
  return out;
}

TEST(StakeChangeTest, SetsFollowTheLockVariants) {
  Block block;
  // No inputs: skipped whatever it holds.
  Transaction coinbase;
  coinbase.version = 3;
  coinbase.outputs = {output_with(output_lock::Staked{}), output_with(output_lock::Unlocking{})};
  coinbase.extensions = {{2, {}}};
  // Staked outputs at 1 and 3, and two record extensions: its txid once.
  Transaction stake;
  stake.version = 3;
  stake.inputs = {input_spending(50, 0)};
  stake.outputs = {output_with(output_lock::Plain{}), output_with(output_lock::Staked{}),
                   output_with(output_lock::Plain{}), output_with(output_lock::Staked{})};
  stake.extensions = {{2, {1}}, {3, {2}}, {7, {}}};
  // Unlocking and staked: both lists; its inputs out of order, one spent
  // again below.
  Transaction both;
  both.inputs = {input_spending(60, 2), input_spending(40, 9), input_spending(60, 1)};
  both.outputs = {output_with(output_lock::Staked{}), output_with(output_lock::Unlocking{})};
  // A Program lock whose kind byte is 1 or 2 is neither staked nor unlocking.
  Transaction program;
  program.inputs = {input_spending(70, 0)};
  program.outputs = {output_with(*output_lock::Program::make(1, Buf{})),
                     output_with(*output_lock::Program::make(2, Buf{}))};
  // Extension kind 4 is not a record extension either, so this transaction adds nothing to any of
  // the three sets.
  program.extensions = {{4, {}}};
  // Spends an outpoint that `both` spends too.
  Transaction again;
  again.inputs = {input_spending(40, 9)};
  again.outputs = {output_with(output_lock::Unlocking{})};
  block.transactions = {coinbase, stake, both, program, again};

  // An unlocking output brings in all inputs of its transaction, while a staked output is listed
  // by its own txid and index. The input of `stake` is therefore absent: that transaction unlocks
  // nothing.
  const StakeChangeSets sets = stake_change_sets(block);
  const Hash32 stake_id = txid(stake), both_id = txid(both);
  EXPECT_EQ(sets.extension_txids, std::vector<Hash32>{stake_id});
  auto sorted = [](std::vector<OutPoint> v) {
    std::sort(v.begin(), v.end(), [](const OutPoint& a, const OutPoint& b) {
      return std::lexicographical_compare(a.txid.begin(), a.txid.end(), b.txid.begin(), b.txid.end()) ||
             (a.txid == b.txid && a.vout < b.vout);
    });
    return v;
  };
  // value(60) sorts before value(40): its first byte is 0x44, theirs 0xd8.
  const std::vector<OutPoint> unlocking{{value(60), 1}, {value(60), 2}, {value(40), 9}, {value(40), 9}};
  // Checks the handwritten order itself before it serves as the expected value.
  EXPECT_EQ(sorted(unlocking), unlocking);
  // Duplicates are kept: value(40) with index 9 is spent by `both` and by `again`, so it appears
  // twice and the count is 4.
  EXPECT_EQ(sets.unlocking_inputs, unlocking);
  const std::vector<OutPoint> staked = sorted({{stake_id, 1}, {stake_id, 3}, {both_id, 0}});
  EXPECT_EQ(sets.staked_outputs, staked);

  // The preimage holds three counted lists in fixed order: unlocking inputs, staked outputs,
  // extension txids. With 36 bytes per outpoint that is 4 + 144 + 4 + 108 + 4 + 32 = 296 bytes.
  Buf pre = le32(4);
  for (const OutPoint& p : unlocking) pre = cat({pre, p.txid, le32(p.vout)});
  pre = cat({pre, le32(3)});
  for (const OutPoint& p : staked) pre = cat({pre, p.txid, le32(p.vout)});
  pre = cat({pre, le32(1), stake_id});
  EXPECT_EQ(stake_change_hash(sets), tagged("QNMK/stake-change/v2", pre));
}

TEST(StakeChangeTest, SortingComparesUnsignedBytesThenIndex) {
  Hash32 high{}, low{};
  high[0] = 0x80;  // above 0x7f only when bytes compare unsigned
  low[0] = 0x7f;
  Transaction tx;
  tx.inputs = {input_spending(0, 0), input_spending(0, 0), input_spending(0, 0)};
  tx.inputs[0].prevout = {high, 1};
  tx.inputs[1].prevout = {low, 3};
  tx.inputs[2].prevout = {low, 2};
  tx.outputs = {output_with(output_lock::Unlocking{})};
  Block block;
  block.transactions = {tx};
  // The txid decides first, so index 1 under `high` comes last; the index only orders the two
  // outpoints that share `low`.
  const std::vector<OutPoint> expected{{low, 2}, {low, 3}, {high, 1}};
  EXPECT_EQ(stake_change_sets(block).unlocking_inputs, expected);
}

// Two transactions of one shape, told apart by their lock time and put in
// the block with the larger txid first, so that block order and sorted
// order differ.
std::pair<Transaction, Transaction> descending_pair(Transaction shape) {
  Transaction a = shape, b = shape;
  a.lock_time = 1;
  b.lock_time = 2;
  auto less = [](const Hash32& x, const Hash32& y) {
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
  };
  // After the swap txid(a) is the larger, so a sorted result must reverse the block order and an
  // unsorted one cannot pass by luck.
  if (less(txid(a), txid(b))) std::swap(a, b);
  return {a, b};
}

TEST(StakeChangeTest, StakedOutputsAreSortedAcrossTransactions) {
  Transaction shape;
  shape.inputs = {input_spending(1, 0)};
  shape.outputs = {output_with(output_lock::Plain{}), output_with(output_lock::Staked{})};
  const auto [first, second] = descending_pair(shape);
  Block block;
  block.transactions = {first, second};
  // The plain output is left out but still takes index 0, so the staked one is listed as index 1.
  const std::vector<OutPoint> sorted{{txid(second), 1}, {txid(first), 1}};
  EXPECT_EQ(stake_change_sets(block).staked_outputs, sorted);
}

TEST(StakeChangeTest, ExtensionTxidsKeepBlockOrder) {
  Transaction shape;
  shape.version = 3;
  shape.inputs = {input_spending(2, 0)};
  shape.extensions = {{2, {}}};
  const auto [first, second] = descending_pair(shape);
  Block block;
  block.transactions = {first, second};
  // Unlike the outpoint lists, extension txids are not sorted; their order in the block goes into
  // the hash.
  const std::vector<Hash32> in_block_order{txid(first), txid(second)};
  EXPECT_EQ(stake_change_sets(block).extension_txids, in_block_order);
}

TEST(StakeChangeTest, ExtensionKindsTwoAndThreeEachCountAlone) {
  struct Case {
    std::uint32_t kind;
    bool counts;
  };
  // Each kind gets a block of its own, since a transaction with both kinds cannot show that either
  // one suffices.
  for (const Case c : {Case{2, true}, Case{3, true}, Case{1, false}, Case{4, false}}) {
    Transaction tx;
    tx.version = 3;
    // The input is needed: a transaction without inputs is skipped, whatever extensions it has.
    tx.inputs = {input_spending(3, 0)};
    tx.extensions = {{c.kind, {0x01}}};
    Block block;
    block.transactions = {tx};
    const std::vector<Hash32> want = c.counts ? std::vector<Hash32>{txid(tx)} : std::vector<Hash32>{};
    EXPECT_EQ(stake_change_sets(block).extension_txids, want) << "extension kind " << c.kind;
  }
}

TEST(StakeChangeTest, EmptySetsHashTwelveZeroBytes) {
  // Three empty lists leave just their three 4-byte counts.
  EXPECT_EQ(stake_change_hash(StakeChangeSets{}), tagged("QNMK/stake-change/v2", zeros(12)));
}

// ---- Commitments -----------------------------------------------------------

TEST(CommitmentTest, ListOrderAndRoot) {
  Block block;
  // Neither transaction has inputs, so the stake change sets stay empty. The lock time gives the
  // two different wtxids, which makes their order visible.
  Transaction t1, t2;
  t2.lock_time = 7;
  block.transactions = {t1, t2};
  block.votes = {sample_vote()};

  std::vector<Hash32> c = block_commitments(block, stake_change_sets(block));
  // Two wtxids, then the stake-change, attestation, evidence and votes hashes.
  ASSERT_EQ(c.size(), 2u + 4);  // no extension: nothing for the extension list
  EXPECT_EQ(c[0], wtxid(t1));
  EXPECT_EQ(c[1], wtxid(t2));
  EXPECT_EQ(c[2], tagged("QNMK/stake-change/v2", zeros(12)));
  EXPECT_EQ(c[3], tagged("QNMK/ffg-attestations/v1", zeros(4)));
  EXPECT_EQ(c[4], tagged("QNMK/ffg-evidence/v1", zeros(4)));
  EXPECT_EQ(c.back(), votes_hash(block.votes));
  // commitment_root gathers the stake change sets itself, and its list goes through the leaf
  // hashing like any other Merkle input.
  EXPECT_EQ(commitment_root(block), merkle_root(c));

  block.extensions = {{1, {}}};
  c = block_commitments(block, stake_change_sets(block));
  ASSERT_EQ(c.size(), 2u + 5);
  // Once the block has an extension, its list hash takes index 3, where the attestation hash stood
  // before. The preimage is one element, kind 1, with zero data bytes.
  EXPECT_EQ(c[3], tagged("QNMK/block-ext/v1", cat({le32(1), le32(1), le32(0)})));
  EXPECT_EQ(c.back(), votes_hash(block.votes));  // the votes hash stays last
  EXPECT_EQ(commitment_root(block), merkle_root(c));
}

}  // namespace
}  // namespace qnmk
