/*
 * Checks the hashing of long item lists in chunks of 1024. Items go through chunk_append into a
 * ChunkAccumulator, which turns each full chunk into a tagged hash. chunk_finish consumes the
 * accumulator, closes a partly filled chunk and hands over a ChunkedList. chunked_root then hashes
 * the item count and the chunk hashes under the list's root tag, and the tests rebuild both levels
 * with reference hashes.
 */
#include "qnmk/consensus/chunks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "consensus/reference_hash.hpp"

namespace qnmk {
namespace {

using namespace testref;

struct EmptyRootCase {
  ChunkTags tags;
  const char* root_tag;   // spelled out here, not taken from the table
  const char* chunk_tag;
  // The expected root in hex. It is checked beside the reference computation, so a mistake shared
  // by both hash implementations would still show.
  const char* pinned;
};

// Every list's empty root: tagged_hash of a zero count under its root tag.
TEST(ChunkedListTest, EmptyRootOfEveryList) {
  const EmptyRootCase cases[] = {
      {chunk_tags::SN_NODES, "QNMK/sn-nodes/v1", "QNMK/sn-nodes-chunk/v1",
       "3b6bcce58da1b275709ff0772a05f0f13eecfbee5a3f3a2f8b866d9ebb6f0500"},
      {chunk_tags::SN_PENDING, "QNMK/sn-pending/v2", "QNMK/sn-pending-chunk/v1",
       "a81a4561a29abab093c0ba0fb703848ad0931ad9a291d15f8d617c3766df588c"},
      {chunk_tags::SN_TOMBS, "QNMK/sn-tombs/v2", "QNMK/sn-tombs-chunk/v1",
       "6cbacc6e1f1410c894d8c3fde8b230100d0ac39d14d9e972396fd2bd38fe814c"},
      {chunk_tags::STAKE_REST, "QNMK/stake-rest/v2", "QNMK/stake-rest-chunk/v1",
       "1dfdc9c89b6ff37de89b994ddcbe2f81825d25aa356916ae38d7544422d6f9ac"},
      {chunk_tags::FFG_VALIDATORS, "QNMK/ffg-validators/v2", "QNMK/ffg-validators-chunk/v1",
       "872fff1e796af969e66a3d18ddc76e82fec9a772673f08ec311e610816795f25"},
      {chunk_tags::FFG_STAKES, "QNMK/ffg-stakes/v2", "QNMK/ffg-stakes-chunk/v1",
       "5f182499a226d312f166b557a41a6ebf4e24e58e0c5667eee59bff19ddd1a285"},
      {chunk_tags::FFG_UNBONDING, "QNMK/ffg-unbonding/v2", "QNMK/ffg-unbonding-chunk/v1",
       "dba5b8dc71eb7e6be403b00cad67db7d040c653ab09fbe3244f09666f5d268b3"},
      {chunk_tags::FFG_PROVEN, "QNMK/ffg-proven/v2", "QNMK/ffg-proven-chunk/v1",
       "5bda379259246587abc4dc9eab5095960ca32b61b0fbbadbbecdf5fa208d0d02"},
      {chunk_tags::FFG_BANNED, "QNMK/ffg-banned/v2", "QNMK/ffg-banned-chunk/v1",
       "50f2898812ce9fb05ea9fbf5dbbd8722d8828013ba33782259ccf6e262bfd733"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root_tag);
    EXPECT_EQ(c.tags.root, c.root_tag);
    EXPECT_EQ(c.tags.chunk, c.chunk_tag);
    ChunkAccumulator acc(c.tags);
    const ChunkedList list = chunk_finish(std::move(acc));
    // An empty list has no chunks at all, rather than one chunk of zero bytes.
    EXPECT_TRUE(list.chunk_hashes.empty());
    EXPECT_EQ(list.item_count, 0u);
    const Hash32 root = chunked_root(list, c.tags);
    EXPECT_EQ(hex(root), c.pinned);
    EXPECT_EQ(root, tagged(c.root_tag, zeros(4)));
  }
}

Buf item_bytes(std::size_t i) {  // 5 bytes, so chunks are not word-aligned
  // The index makes the items differ, so a lost, repeated or reordered item changes the chunk
  // hash.
  return cat({le32(static_cast<std::uint32_t>(i)), Buf{0xa5}});
}

// Builds the list through the accumulator and checks it against chunk hashes
// and a root computed here from the items.
void check_list_of(std::size_t n, std::size_t expected_chunks) {
  SCOPED_TRACE(n);
  const ChunkTags tags = chunk_tags::FFG_VALIDATORS;
  ChunkAccumulator acc(tags);
  for (std::size_t i = 0; i < n; ++i) chunk_append(acc, item_bytes(i));
  const ChunkedList list = chunk_finish(std::move(acc));

  std::vector<H32> expected;
  // For n = 1025 the starts are 0 and 1024, giving one chunk of 1024 items and one of a single
  // item.
  for (std::size_t start = 0; start < n; start += 1024) {
    Buf chunk;
    for (std::size_t i = start; i < n && i < start + 1024; ++i) {
      const Buf b = item_bytes(i);
      chunk.insert(chunk.end(), b.begin(), b.end());
    }
    expected.push_back(tagged("QNMK/ffg-validators-chunk/v1", chunk));
  }
  // Tests the rebuilt list against the count the caller worked out, so the reference loop is
  // checked too.
  ASSERT_EQ(expected.size(), expected_chunks);
  EXPECT_EQ(list.item_count, n);
  // This must stop the test on a mismatch, because the loop below indexes both lists up to
  // expected_chunks.
  ASSERT_EQ(list.chunk_hashes.size(), expected_chunks);
  for (std::size_t k = 0; k < expected_chunks; ++k) EXPECT_EQ(list.chunk_hashes[k], expected[k]) << k;

  // The count is of items, not of chunks. For n = 2048 the preimage is 4 bytes of count and two
  // hashes, 68 bytes.
  Buf pre = le32(static_cast<std::uint32_t>(n));
  for (const H32& h : expected) pre.insert(pre.end(), h.begin(), h.end());
  EXPECT_EQ(pre.size(), 4 + 32 * expected_chunks);
  EXPECT_EQ(chunked_root(list, tags), tagged("QNMK/ffg-validators/v2", pre));
}

TEST(ChunkedListTest, ChunkBoundaries) {
  check_list_of(1, 1);
  check_list_of(1023, 1);
  // An exactly full list must not gain an empty second chunk when it is finished.
  check_list_of(1024, 1);
  check_list_of(1025, 2);  // the second chunk holds the last item alone
  check_list_of(2048, 2);
}

TEST(ChunkedListTest, ThousandTwentyFourItemsPreimage) {
  ChunkAccumulator acc(chunk_tags::SN_TOMBS);
  for (std::size_t i = 0; i < 1024; ++i) chunk_append(acc, item_bytes(i));
  EXPECT_EQ(acc.items_in_chunk, 0u);  // the full chunk closed on its 1024th item
  EXPECT_TRUE(acc.chunk_bytes.empty());
  const ChunkedList list = chunk_finish(std::move(acc));
  // With no open chunk left, chunk_finish adds no hash to the one already closed.
  ASSERT_EQ(list.chunk_hashes.size(), 1u);
  // 1024 is 0x400, so its little-endian bytes are 00 04 00 00.
  const Buf pre = cat({Buf{0x00, 0x04, 0x00, 0x00}, list.chunk_hashes[0]});
  EXPECT_EQ(chunked_root(list, chunk_tags::SN_TOMBS), tagged("QNMK/sn-tombs/v2", pre));
}

TEST(ChunkedListTest, ItemsAreConcatenatedWithoutLengths) {
  ChunkAccumulator acc(chunk_tags::SN_NODES);
  chunk_append(acc, Buf{1, 2});
  chunk_append(acc, Buf{});
  chunk_append(acc, Buf{3});
  const ChunkedList list = chunk_finish(std::move(acc));
  EXPECT_EQ(list.item_count, 3u);  // an empty item still counts
  ASSERT_EQ(list.chunk_hashes.size(), 1u);
  // The chunk preimage is the bare bytes in order, with no trace of where one item ends.
  EXPECT_EQ(list.chunk_hashes[0], tagged("QNMK/sn-nodes-chunk/v1", Buf{1, 2, 3}));
}

TEST(ChunkedListTest, TagsSeparateLists) {
  auto root_with = [](ChunkTags tags) {
    ChunkAccumulator acc(tags);
    chunk_append(acc, Buf{7, 7, 7});
    const ChunkedList list = chunk_finish(std::move(acc));
    // Returns the chunk hash and the root, so the tests can see which of the two a tag affects.
    return std::make_pair(list.chunk_hashes.at(0), chunked_root(list, tags));
  };
  const auto base = root_with(ChunkTags{"QNMK/a/v1", "QNMK/a-chunk/v1"});
  const auto other_root = root_with(ChunkTags{"QNMK/b/v1", "QNMK/a-chunk/v1"});
  const auto other_chunk = root_with(ChunkTags{"QNMK/a/v1", "QNMK/b-chunk/v1"});
  // The root tag enters only at the last step and leaves the chunk hashes alone, while a new chunk
  // tag also changes the root, which is computed over those hashes.
  EXPECT_EQ(base.first, other_root.first);
  EXPECT_NE(base.second, other_root.second);
  EXPECT_NE(base.first, other_chunk.first);  // the chunk tag changes every chunk hash
  EXPECT_NE(base.second, other_chunk.second);
}

TEST(ChunkedListTest, ItemCountSaturates) {
  ChunkAccumulator acc(chunk_tags::STAKE_REST);
  // Set by hand, since reaching this count through chunk_append would take over four billion
  // calls.
  acc.item_count = 0xFFFFFFFEu;
  chunk_append(acc, Buf{1});
  EXPECT_EQ(acc.item_count, 0xFFFFFFFFu);
  chunk_append(acc, Buf{2});
  // The count stays at its maximum instead of wrapping to 0. items_in_chunk is counted separately
  // and still advances, so chunks keep closing at the right item.
  EXPECT_EQ(acc.item_count, 0xFFFFFFFFu);
  EXPECT_EQ(acc.items_in_chunk, 2u);
  EXPECT_EQ(chunk_finish(std::move(acc)).item_count, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace qnmk
