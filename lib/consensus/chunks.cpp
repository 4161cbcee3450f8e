/*
 * Hashes a long list in chunks: items collect in a buffer, each CHUNK_ITEMS of them become one
 * chunk hash, and the root covers the item count and those hashes. chunk_finish closes a partly
 * filled last chunk and resets the accumulator.
 */
#include "qnmk/consensus/chunks.hpp"

#include <limits>
#include <utility>

namespace qnmk {

namespace {

void close_chunk(ChunkAccumulator& acc) {
  acc.chunk_hashes.push_back(tagged_hash(acc.tags.chunk, acc.chunk_bytes));
  acc.chunk_bytes.clear();  // keeps the capacity for the next chunk
  acc.items_in_chunk = 0;
}

}  // namespace

void chunk_append(ChunkAccumulator& acc, ByteView item) {
  acc.chunk_bytes.insert(acc.chunk_bytes.end(), item.begin(), item.end());
  // The count stays at its maximum instead of wrapping to zero.
  if (acc.item_count != std::numeric_limits<std::uint32_t>::max()) ++acc.item_count;
  if (++acc.items_in_chunk == CHUNK_ITEMS) close_chunk(acc);
}

ChunkedList chunk_finish(ChunkAccumulator&& acc) {
  if (acc.items_in_chunk != 0) close_chunk(acc);
  ChunkedList list{std::move(acc.chunk_hashes), acc.item_count};
  // Swapping with a temporary releases the buffer's memory, which clear() would keep.
  Bytes().swap(acc.chunk_bytes);
  acc.chunk_hashes.clear();
  acc.items_in_chunk = 0;
  acc.item_count = 0;
  return list;
}

Hash32 chunked_root(const ChunkedList& list, const ChunkTags& tags) {
  Writer w(4 + 32 * list.chunk_hashes.size());
  w.write_u32(list.item_count);
  for (const Hash32& h : list.chunk_hashes) w.write_hash(h);
  return tagged_hash(tags.root, w.bytes());
}

}  // namespace qnmk
