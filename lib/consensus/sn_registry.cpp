/*
 * Encodes the service-node registry and reduces it to one root. Nodes, pending entries and tombs
 * each become a chunked list in key order, and sn_registry_root hashes the three list roots with
 * two plain values. Nodes enter their list as hashes, while the other two kinds are written out in
 * full at a fixed width.
 */
#include "qnmk/consensus/sn_registry.hpp"

#include "qnmk/consensus/tags.hpp"

namespace qnmk {

void encode_sn_node_entry(const SnNodeEntry& e, Writer& w) {
  w.write_u32(e.field1);
  w.write_hash(e.field2);
  w.write_u16(e.field3);
  w.write_u32(e.field4);
  w.write_bytes(e.field5);
  // Each optional part is led by a byte, 1 if present and 0 if not, so the fields after it can't
  // be mistaken for it.
  if (e.field6) {
    w.write_u8(1);
    w.write_hash(e.field6->hash);
    w.write_u32(e.field6->word);
    w.write_bytes(e.field6->bytes);
  } else {
    w.write_u8(0);
  }
  if (e.field7) {
    w.write_u8(1);
    w.write_u16(e.field7->small);
    w.write_u64(e.field7->large);
  } else {
    w.write_u8(0);
  }
  w.write_u8(e.field8);
  w.write_u8(e.field9);
  w.write_u8(e.field10);
  w.write_u64(e.field11);
  if (e.field12) {
    w.write_u8(1);
    w.write_u64(*e.field12);
  } else {
    w.write_u8(0);
  }
  w.write_u8(e.field13);
  w.write_u32(e.field14);
  w.write_u32(e.field15);
  w.write_u8(e.field16);
  w.write_u8(e.field17);
}

// An encoded entry varies in length with its byte strings and optional parts. Hashing it makes
// each item of the node list 32 bytes, and the key is hashed along with the entry so that the item
// belongs to that one node.
Hash32 sn_node_hash(const PublicKey33& node_key, const SnNodeEntry& entry) {
  Writer w;
  w.write_u8(0);
  // Byte by byte: g++ 12 at -O2/-O3 misreads a range insert right after the
  // first byte of an empty buffer as an overflow (-Wstringop-overflow).
  for (std::uint8_t b : node_key) w.write_u8(b);
  encode_sn_node_entry(entry, w);
  return tagged_hash(tags::SN_NODE, w.bytes());
}

// Always 107 bytes: 32 + 4 + 4 + 33 + 1 + 33. A missing key is filled with kNoKey and not left
// out, in the entry as well as in its state, so the width stays the same.
void encode_sn_pending_entry(const SnPendingKey& key, const SnPendingEntry& entry, Writer& w) {
  static constexpr PublicKey33 kNoKey{};
  w.write_hash(key.hash);
  w.write_u32(key.word);
  w.write_u32(entry.word);
  w.write_array(entry.key ? *entry.key : kNoKey);
  if (const auto* with_key = std::get_if<sn_pending_state::WithKey>(&entry.state)) {
    w.write_u8(1);
    w.write_array(with_key->key);
  } else {
    // The state byte is 1 for WithKey, 2 for Second and 0 for the remaining case. A new
    // alternative would also come out as 0 unless it's given a number here.
    w.write_u8(std::holds_alternative<sn_pending_state::Second>(entry.state) ? 2 : 0);
    w.write_array(kNoKey);
  }
}

SnPendingItems collect_sn_pending(const std::map<SnPendingKey, SnPendingEntry>& pending) {
  return SnPendingItems(pending.begin(), pending.end());
}

SnTombItems collect_sn_tombs(const std::map<PublicKey33, std::uint32_t>& tombs) {
  return SnTombItems(tombs.begin(), tombs.end());
}

ChunkedList sn_nodes_chunks(const ChunkTags& tags, const std::map<PublicKey33, SnNodeEntry>& nodes) {
  ChunkAccumulator acc(tags);
  for (const auto& [key, entry] : nodes) chunk_append(acc, sn_node_hash(key, entry));
  return chunk_finish(std::move(acc));
}

ChunkedList sn_pending_chunks(const ChunkTags& tags, SnPendingItems&& items) {
  // Takes the items over from the caller, so they're released when this function returns and not
  // when the caller's object goes away.
  const SnPendingItems consumed = std::move(items);
  ChunkAccumulator acc(tags);
  for (const auto& [key, entry] : consumed) {
    Writer item(SN_PENDING_ITEM_SIZE);
    encode_sn_pending_entry(key, entry, item);
    chunk_append(acc, item.bytes());
  }
  return chunk_finish(std::move(acc));
}

ChunkedList sn_tombs_chunks(const ChunkTags& tags, SnTombItems&& items) {
  const SnTombItems consumed = std::move(items);
  ChunkAccumulator acc(tags);
  for (const auto& [key, word] : consumed) {
    // 37 bytes are written: the 33-byte key and a 4-byte word.
    Writer item(SN_TOMB_ITEM_SIZE);
    item.write_array(key);
    item.write_u32(word);
    chunk_append(acc, item.bytes());
  }
  return chunk_finish(std::move(acc));
}

SnRegistryRoot sn_registry_root(const ChunkedList& nodes, const ChunkedList& pending, const ChunkedList& tombs,
                                std::uint64_t value_u64, std::uint32_t value_u32) {
  // Three 32-byte roots, 8 bytes and 4 bytes make 108. The node count isn't hashed here; it's
  // returned beside the root, and stake_root hashes it next to the registry root.
  Writer w(108);
  w.write_hash(chunked_root(nodes, chunk_tags::SN_NODES));
  w.write_hash(chunked_root(pending, chunk_tags::SN_PENDING));
  w.write_hash(chunked_root(tombs, chunk_tags::SN_TOMBS));
  w.write_u64(value_u64);
  w.write_u32(value_u32);
  return SnRegistryRoot{tagged_hash(tags::SN_REGISTRY, w.bytes()), nodes.item_count};
}

}  // namespace qnmk
