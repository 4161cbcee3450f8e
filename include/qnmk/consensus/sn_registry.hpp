// The service-node registry and its root: the registered nodes, the pending
// entries and the tombs, with a u64 and a u32 value. This tool only ever
// hashes the empty genesis registry, but a registry with entries hashes by
// the same rules. Entry fields are named by position: only their widths,
// order and encodings matter here.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "qnmk/common/codec.hpp"
#include "qnmk/consensus/chunks.hpp"
#include "qnmk/consensus/hash.hpp"
#include "qnmk/consensus/transaction.hpp"

namespace qnmk {

// Field 6 of a node entry, when present.
struct SnNodeGroup6 {
  Hash32 hash{};
  std::uint32_t word = 0;
  Bytes bytes;
  bool operator==(const SnNodeGroup6&) const = default;
};

// Field 7 of a node entry, when present.
struct SnNodeGroup7 {
  std::uint16_t small = 0;
  std::uint64_t large = 0;
  bool operator==(const SnNodeGroup7&) const = default;
};

// The entry of one registered node; 71 bytes with every option absent and
// an empty field 5.
struct SnNodeEntry {
  std::uint32_t field1 = 0;
  Hash32 field2{};
  std::uint16_t field3 = 0;
  std::uint32_t field4 = 0;
  Bytes field5;
  std::optional<SnNodeGroup6> field6;
  std::optional<SnNodeGroup7> field7;
  std::uint8_t field8 = 0;
  std::uint8_t field9 = 0;
  std::uint8_t field10 = 0;
  std::uint64_t field11 = 0;
  std::optional<std::uint64_t> field12;
  std::uint8_t field13 = 0;
  std::uint32_t field14 = 0;
  std::uint32_t field15 = 0;
  std::uint8_t field16 = 0;
  std::uint8_t field17 = 0;
  bool operator==(const SnNodeEntry&) const = default;
};

struct SnPendingKey {
  Hash32 hash{};
  std::uint32_t word = 0;
  auto operator<=>(const SnPendingKey&) const = default;
};

// The three states of a pending entry, by their code byte.
namespace sn_pending_state {
struct WithKey {  // code 1
  PublicKey33 key{};
  bool operator==(const WithKey&) const = default;
};
struct Second {  // code 2
  bool operator==(const Second&) const = default;
};
struct Third {  // code 0
  bool operator==(const Third&) const = default;
};
}  // namespace sn_pending_state
using SnPendingState = std::variant<sn_pending_state::WithKey, sn_pending_state::Second, sn_pending_state::Third>;

struct SnPendingEntry {
  std::uint32_t word = 0;
  std::optional<PublicKey33> key;
  SnPendingState state = sn_pending_state::Third{};
  bool operator==(const SnPendingEntry&) const = default;
};

struct SnRegistry {
  std::uint64_t value_u64 = 0;
  std::uint32_t value_u32 = 0;
  std::map<PublicKey33, SnNodeEntry> nodes;
  std::map<SnPendingKey, SnPendingEntry> pending;
  std::map<PublicKey33, std::uint32_t> tombs;
};

// The genesis registry's u64 value.
inline constexpr std::uint64_t GENESIS_SN_REGISTRY_U64 = 10000000000ULL;

inline constexpr std::size_t SN_PENDING_ITEM_SIZE = 107;
inline constexpr std::size_t SN_TOMB_ITEM_SIZE = 37;

void encode_sn_node_entry(const SnNodeEntry& entry, Writer& w);
// tagged_hash("QNMK/sn-node/v1", 00, node key, entry encoding): a node item.
Hash32 sn_node_hash(const PublicKey33& node_key, const SnNodeEntry& entry);
// The 107-byte pending item: the key, then the entry.
void encode_sn_pending_entry(const SnPendingKey& key, const SnPendingEntry& entry, Writer& w);

using SnPendingItems = std::vector<std::pair<SnPendingKey, SnPendingEntry>>;
using SnTombItems = std::vector<std::pair<PublicKey33, std::uint32_t>>;

// The map's entries in ascending key order.
SnPendingItems collect_sn_pending(const std::map<SnPendingKey, SnPendingEntry>& pending);
SnTombItems collect_sn_tombs(const std::map<PublicKey33, std::uint32_t>& tombs);

// The nodes list: one 32-byte node item per node, in ascending key order.
ChunkedList sn_nodes_chunks(const ChunkTags& tags, const std::map<PublicKey33, SnNodeEntry>& nodes);
// The pending and tomb lists, consuming the collected entries.
ChunkedList sn_pending_chunks(const ChunkTags& tags, SnPendingItems&& items);
ChunkedList sn_tombs_chunks(const ChunkTags& tags, SnTombItems&& items);

struct SnRegistryRoot {
  Hash32 root{};
  std::uint32_t node_count = 0;  // the nodes list's item_count
};

// tagged_hash("QNMK/sn-registry/v2") of the three list roots, the u64 value
// and the u32 value: 108 bytes.
SnRegistryRoot sn_registry_root(const ChunkedList& nodes, const ChunkedList& pending, const ChunkedList& tombs,
                                std::uint64_t value_u64, std::uint32_t value_u32);

}  // namespace qnmk
