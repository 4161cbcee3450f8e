// Chunked list roots: the commitment of a state set's ordered items to one
// hash. Items are hashed in chunks of CHUNK_ITEMS under the list's chunk
// tag; the root covers the item count and the chunk hashes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "qnmk/common/codec.hpp"
#include "qnmk/consensus/hash.hpp"
#include "qnmk/consensus/tags.hpp"

namespace qnmk {

// The root tag and the chunk tag of one list.
struct ChunkTags {
  std::string_view root;
  std::string_view chunk;
};

// The lists of the chain state, by name.
namespace chunk_tags {
inline constexpr ChunkTags SN_NODES{tags::SN_NODES, tags::SN_NODES_CHUNK};
inline constexpr ChunkTags SN_PENDING{tags::SN_PENDING, tags::SN_PENDING_CHUNK};
inline constexpr ChunkTags SN_TOMBS{tags::SN_TOMBS, tags::SN_TOMBS_CHUNK};
inline constexpr ChunkTags STAKE_REST{tags::STAKE_REST, tags::STAKE_REST_CHUNK};
inline constexpr ChunkTags FFG_VALIDATORS{tags::FFG_VALIDATORS, tags::FFG_VALIDATORS_CHUNK};
inline constexpr ChunkTags FFG_STAKES{tags::FFG_STAKES, tags::FFG_STAKES_CHUNK};
inline constexpr ChunkTags FFG_UNBONDING{tags::FFG_UNBONDING, tags::FFG_UNBONDING_CHUNK};
inline constexpr ChunkTags FFG_PROVEN{tags::FFG_PROVEN, tags::FFG_PROVEN_CHUNK};
inline constexpr ChunkTags FFG_BANNED{tags::FFG_BANNED, tags::FFG_BANNED_CHUNK};
}  // namespace chunk_tags

// Items in every chunk but the last.
inline constexpr std::size_t CHUNK_ITEMS = 1024;

// A finished list: what chunked_root hashes.
struct ChunkedList {
  std::vector<Hash32> chunk_hashes;
  std::uint32_t item_count = 0;
  bool operator==(const ChunkedList&) const = default;
};

// The builder of one list. Items stream through it: only the open chunk's
// bytes are held, in one buffer reused from chunk to chunk.
struct ChunkAccumulator {
  explicit ChunkAccumulator(ChunkTags list_tags) noexcept : tags(list_tags) {}

  Bytes chunk_bytes;                 // the open chunk's items, concatenated
  std::vector<Hash32> chunk_hashes;  // the closed chunks' hashes, in order
  ChunkTags tags;
  std::uint64_t items_in_chunk = 0;  // 0 to CHUNK_ITEMS - 1 between appends
  std::uint32_t item_count = 0;      // saturates at 0xFFFFFFFF
};

// Appends one item's bytes (no separator, no length); the 1024th item of a
// chunk closes it.
void chunk_append(ChunkAccumulator& acc, ByteView item);
// Closes a non-empty open chunk and gives the list; the accumulator's
// buffer is released.
ChunkedList chunk_finish(ChunkAccumulator&& acc);
// tagged_hash(root tag, item_count u32, every chunk hash); the number of
// chunks is not written.
Hash32 chunked_root(const ChunkedList& list, const ChunkTags& tags);

}  // namespace qnmk
