/*
 * Rebuilds the service-node registry root by hand and compares it with the library's result.
 * Nodes, pending entries and tombs each become a chunked list with its own root, and the registry
 * root hashes those three roots followed by the two counters. Separate tests fix the encodings of
 * single entries, which are the items that go into the lists.
 */
#include "qnmk/consensus/sn_registry.hpp"

#include <gtest/gtest.h>

#include "consensus/reference_hash.hpp"

namespace qnmk {
namespace {

using namespace testref;

// An empty list still has a root: the tagged hash of its four-byte count of zero, with no chunk
// hash after it.
H32 empty_root(const char* tag) { return tagged(tag, zeros(4)); }

TEST(SnRegistryTest, GenesisRegistryRoot) {
  const SnRegistry reg{GENESIS_SN_REGISTRY_U64, 0, {}, {}, {}};
  const ChunkedList nodes = sn_nodes_chunks(chunk_tags::SN_NODES, reg.nodes);
  const ChunkedList pending = sn_pending_chunks(chunk_tags::SN_PENDING, collect_sn_pending(reg.pending));
  const ChunkedList tombs = sn_tombs_chunks(chunk_tags::SN_TOMBS, collect_sn_tombs(reg.tombs));
  const SnRegistryRoot root = sn_registry_root(nodes, pending, tombs, reg.value_u64, reg.value_u32);

  // The eight bytes are 0x02540be400, or 10,000,000,000, in little-endian order. Three roots of 32
  // bytes, an 8-byte and a 4-byte counter make 108.
  const Buf pre = cat({empty_root("QNMK/sn-nodes/v1"), empty_root("QNMK/sn-pending/v2"),
                       empty_root("QNMK/sn-tombs/v2"), Buf{0x00, 0xe4, 0x0b, 0x54, 0x02, 0x00, 0x00, 0x00}, zeros(4)});
  ASSERT_EQ(pre.size(), 108u);
  EXPECT_EQ(root.root, tagged("QNMK/sn-registry/v2", pre));
  EXPECT_EQ(hex(root.root), "9f80754fe9ac6aa040e3bc1a215e9b2d45053c4f7160e3f1550a2194467d33a1");
  EXPECT_EQ(root.node_count, 0u);
}

PublicKey33 key33(std::uint8_t b) {
  PublicKey33 k{};
  k.fill(b);
  return k;
}

TEST(SnRegistryTest, NodeEntryEncoding) {
  SnNodeEntry bare;
  Writer wb;
  encode_sn_node_entry(bare, wb);
  // Absent optional parts shrink to one presence byte each: 4 + 32 + 2 + 4 + 4 + 1 + 1 + 3 + 8 + 1
  // + 1 + 4 + 4 + 2 = 71.
  EXPECT_EQ(wb.size(), 71u);
  EXPECT_EQ(wb.bytes(), zeros(71));  // presence bytes 0, empty byte string

  SnNodeEntry e;
  e.field1 = 0x01020304;
  e.field2.fill(0x22);
  e.field3 = 0x0506;
  e.field4 = 0x0708090a;
  e.field5 = {0xf5, 0xf6};
  e.field6 = SnNodeGroup6{{}, 0x0b0c0d0e, {0xaa}};
  e.field6->hash.fill(0x66);
  e.field7 = SnNodeGroup7{0x1112, 0x1314151617181920ULL};
  e.field8 = 8;
  e.field9 = 9;
  e.field10 = 10;
  e.field11 = 0x2122232425262728ULL;
  e.field12 = 0x3132333435363738ULL;
  e.field13 = 13;
  e.field14 = 0x41424344;
  e.field15 = 0x51525354;
  e.field16 = 16;
  e.field17 = 17;
  // The groups field6 and field7 and the value field12 are each preceded by a presence byte of 1.
  // Byte strings, including the one inside field6, carry a four-byte length.
  const Buf expected = cat({le32(0x01020304), fill(32, 0x22), le16(0x0506), le32(0x0708090a), le32(2), Buf{0xf5, 0xf6},
                            Buf{1}, fill(32, 0x66), le32(0x0b0c0d0e), le32(1), Buf{0xaa},
                            Buf{1}, le16(0x1112), le64(0x1314151617181920ULL),
                            Buf{8, 9, 10}, le64(0x2122232425262728ULL), Buf{1}, le64(0x3132333435363738ULL),
                            Buf{13}, le32(0x41424344), le32(0x51525354), Buf{16, 17}});
  Writer we;
  encode_sn_node_entry(e, we);
  EXPECT_EQ(we.bytes(), expected);
  // The node hash covers a leading zero byte and the node's key as well as the entry, so equal
  // entries under different keys hash differently.
  EXPECT_EQ(sn_node_hash(key33(0x02), e), tagged("QNMK/sn-node/v1", cat({Buf{0x00}, key33(0x02), expected})));
}

TEST(SnRegistryTest, PendingEntryEncoding) {
  SnPendingKey key;
  key.hash.fill(0x31);
  key.word = 0x01020304;
  auto encode = [&](const SnPendingEntry& e) {
    Writer w;
    encode_sn_pending_entry(key, e, w);
    return w.take();
  };
  SnPendingEntry with_key{0x0a0b0c0d, key33(0x03), sn_pending_state::WithKey{key33(0x04)}};
  const Buf expected = cat({fill(32, 0x31), le32(0x01020304), le32(0x0a0b0c0d), key33(0x03), Buf{1}, key33(0x04)});
  // 32 + 4 for the pending key, 4 for the height-like first word, 33 for a key, 1 for the state
  // code and 33 for the state's key.
  ASSERT_EQ(expected.size(), 107u);
  EXPECT_EQ(encode(with_key), expected);

  // An absent key is written as 33 zero bytes; the keyless states differ
  // only in their code byte.
  SnPendingEntry second{7, std::nullopt, sn_pending_state::Second{}};
  SnPendingEntry second_zero_key{7, PublicKey33{}, sn_pending_state::Second{}};
  SnPendingEntry third{7, std::nullopt, sn_pending_state::Third{}};
  const Buf b2 = encode(second), b0 = encode(third);
  EXPECT_EQ(b2, encode(second_zero_key));
  EXPECT_EQ(b2, cat({fill(32, 0x31), le32(0x01020304), le32(7), zeros(33), Buf{2}, zeros(33)}));
  Buf b2_as_0 = b2;
  // Offset 73 is 32 + 4 + 4 + 33, the state code byte. Second writes 2 there and Third writes 0,
  // while WithKey above writes 1.
  b2_as_0[73] = 0;
  EXPECT_EQ(b0, b2_as_0);
}

TEST(SnRegistryTest, RegistryWithEntries) {
  SnRegistry reg;
  reg.value_u64 = 5;
  reg.value_u32 = 6;
  const SnNodeEntry entry;
  // Inserted in descending order on purpose: the root must depend on key order, not on insertion
  // order.
  reg.nodes[key33(0x03)] = entry;
  reg.nodes[key33(0x02)] = entry;
  reg.tombs[key33(0x09)] = 0x01020304;
  SnPendingKey pk;
  pk.word = 1;
  reg.pending[pk] = SnPendingEntry{};

  const ChunkedList nodes = sn_nodes_chunks(chunk_tags::SN_NODES, reg.nodes);
  const ChunkedList pending = sn_pending_chunks(chunk_tags::SN_PENDING, collect_sn_pending(reg.pending));
  const ChunkedList tombs = sn_tombs_chunks(chunk_tags::SN_TOMBS, collect_sn_tombs(reg.tombs));
  const SnRegistryRoot root = sn_registry_root(nodes, pending, tombs, 5, 6);

  // Nodes in ascending key order, each item its 32-byte node hash.
  const Buf node_chunk = cat({sn_node_hash(key33(0x02), entry), sn_node_hash(key33(0x03), entry)});
  // A non-empty list root hashes the item count followed by the chunk hashes. Both node hashes fit
  // in one chunk, so a single chunk hash follows the count of 2.
  const H32 nodes_root =
      tagged("QNMK/sn-nodes/v1", cat({le32(2), tagged("QNMK/sn-nodes-chunk/v1", node_chunk)}));
  Writer pending_item;
  encode_sn_pending_entry(pk, SnPendingEntry{}, pending_item);
  const H32 pending_root =
      tagged("QNMK/sn-pending/v2", cat({le32(1), tagged("QNMK/sn-pending-chunk/v1", pending_item.bytes())}));
  // A tomb item is its 33-byte key and a little-endian 32-bit value.
  const Buf tomb_item = cat({key33(0x09), le32(0x01020304)});
  ASSERT_EQ(tomb_item.size(), 37u);
  const H32 tombs_root = tagged("QNMK/sn-tombs/v2", cat({le32(1), tagged("QNMK/sn-tombs-chunk/v1", tomb_item)}));

  EXPECT_EQ(root.root, tagged("QNMK/sn-registry/v2", cat({nodes_root, pending_root, tombs_root, le64(5), le32(6)})));
  EXPECT_EQ(root.node_count, 2u);
}

}  // namespace
}  // namespace qnmk
