/*
 * Reduces the FFG state to one 32-byte hash. The encoders turn the plain fields and the items of
 * each set into bytes, the chunk functions feed a set's items in container order to a
 * ChunkAccumulator, ffg_set_roots gathers the five lists, and ffg_state_hash hashes the encoded
 * fields followed by the five chunked roots. Field order, widths, item order and tags all enter
 * the result, so changing one of them gives another hash for the same state.
 */
#include "qnmk/consensus/ffg_state.hpp"

#include <utility>

#include "qnmk/consensus/tags.hpp"

namespace qnmk {

namespace {

// Always 44 bytes: 8 for the word, 32 for the hash and 4 for the index.
void write_checkpoint(const FfgCheckpoint& c, Writer& w) {
  w.write_u64(c.word);
  w.write_hash(c.hash);
  w.write_u32(c.index);
}

void write_key(const OutPoint& key, Writer& w) {
  w.write_hash(key.txid);
  w.write_u32(key.vout);
}

// Each item is encoded into a buffer of its own, appended and dropped.
template <typename Range, typename Encode>
ChunkedList chunks_of(const Range& items, const ChunkTags& tags, std::size_t item_size, Encode&& encode) {
  ChunkAccumulator acc(tags);
  for (const auto& item : items) {
    Writer w(item_size);
    encode(item, w);
    chunk_append(acc, w.bytes());
  }
  // The accumulator is given up here, so nothing can be appended to it afterwards.
  return chunk_finish(std::move(acc));
}

}  // namespace

void encode_ffg_state_fields(const FfgStateFields& f, Writer& w) {
  w.write_u8(f.field1);
  w.write_u8(f.field2);
  // The presence byte keeps an absent value apart from a stored zero: absent is a single 0 byte, a
  // stored zero is a 1 byte and eight zero bytes.
  if (f.field3) {
    w.write_u8(1);
    w.write_u64(*f.field3);
  } else {
    w.write_u8(0);
  }
  write_checkpoint(f.fields4_6, w);
  write_checkpoint(f.fields7_9, w);
  w.write_u8(f.field10);
  write_checkpoint(f.fields11_13, w);
  for (std::uint64_t v : f.fields14_18) w.write_u64(v);
  for (std::uint32_t v : f.fields19_21) w.write_u32(v);
}

void encode_validator_entry(const FfgValidator& v, Writer& w) {
  w.write_array(v.key);
  w.write_u64(v.word);
  w.write_u8(v.byte1);
  w.write_u8(v.byte2);
  w.write_u8(v.byte3);
}

void encode_stake_entry(const OutPoint& key, const FfgStake& s, Writer& w) {
  write_key(key, w);
  w.write_array(s.key);
  w.write_u64(s.word1);
  w.write_u8(s.byte);
  w.write_u32(s.index1);
  w.write_u32(s.index2);
  w.write_hash(s.hash);
  w.write_u64(s.word2);
  w.write_u64(s.word3);
  w.write_u64(s.word4);
}

Bytes encode_unbonding_entry(const OutPoint& key, const FfgUnbonding& u) {
  Writer w(FFG_UNBONDING_ITEM_SIZE);
  write_key(key, w);
  w.write_array(u.key);
  w.write_hash(u.hash);
  w.write_u64(u.word1);
  w.write_u64(u.word2);
  return w.take();
}

// The items go in as the vector holds them, so the same validators in another order make another
// list.
ChunkedList validators_chunks(const std::vector<FfgValidator>& validators, const ChunkTags& tags) {
  return chunks_of(validators, tags, FFG_VALIDATOR_ITEM_SIZE, encode_validator_entry);
}

ChunkedList stakes_chunks(const std::map<OutPoint, FfgStake>& stakes, const ChunkTags& tags) {
  // A std::map is walked in key order, so the list depends on the contents alone and not on the
  // order of insertion.
  return chunks_of(stakes, tags, FFG_STAKE_ITEM_SIZE,
                   [](const auto& kv, Writer& w) { encode_stake_entry(kv.first, kv.second, w); });
}

ChunkedList unbonding_chunks(const std::map<OutPoint, FfgUnbonding>& unbonding, const ChunkTags& tags) {
  ChunkAccumulator acc(tags);
  for (const auto& [key, value] : unbonding) chunk_append(acc, encode_unbonding_entry(key, value));
  return chunk_finish(std::move(acc));
}

ChunkedList proven_chunks(const std::map<BlsPublicKey, std::uint32_t>& proven, const ChunkTags& tags) {
  return chunks_of(proven, tags, FFG_PROVEN_ITEM_SIZE, [](const auto& kv, Writer& w) {
    w.write_array(kv.first);
    w.write_u32(kv.second);
  });
}

ChunkedList banned_chunks(const std::set<BlsPublicKey>& banned, const ChunkTags& tags) {
  ChunkAccumulator acc(tags);
  // A key is already a run of bytes of fixed size, so it's appended as it is, without a Writer in
  // between.
  for (const BlsPublicKey& key : banned) chunk_append(acc, key);
  return chunk_finish(std::move(acc));
}

// Each list must be built with the same tags that ffg_state_hash passes to chunked_root for it.
// With the lists kept apart from the fields, a caller can rehash after a change to the fields
// alone without walking the sets again.
FfgSetRoots ffg_set_roots(const FfgState& s) {
  FfgSetRoots roots;
  roots.validators = validators_chunks(s.validators, chunk_tags::FFG_VALIDATORS);
  roots.stakes = stakes_chunks(s.stakes, chunk_tags::FFG_STAKES);
  roots.unbonding = unbonding_chunks(s.unbonding, chunk_tags::FFG_UNBONDING);
  roots.proven = proven_chunks(s.proven, chunk_tags::FFG_PROVEN);
  roots.banned = banned_chunks(s.banned, chunk_tags::FFG_BANNED);
  return roots;
}

Hash32 ffg_state_hash(const FfgStateFields& fields, const FfgSetRoots& roots) {
  // 196 is the size of the fields with field3 present: 1 + 1 + 9 + 3 * 44 + 1 + 5 * 8 + 3 * 4.
  // Without it they take 188. Each of the five roots adds 32.
  Writer w(196 + 5 * 32);
  encode_ffg_state_fields(fields, w);
  w.write_hash(chunked_root(roots.validators, chunk_tags::FFG_VALIDATORS));
  w.write_hash(chunked_root(roots.stakes, chunk_tags::FFG_STAKES));
  w.write_hash(chunked_root(roots.unbonding, chunk_tags::FFG_UNBONDING));
  w.write_hash(chunked_root(roots.proven, chunk_tags::FFG_PROVEN));
  w.write_hash(chunked_root(roots.banned, chunk_tags::FFG_BANNED));
  return tagged_hash(tags::FFG_STATE, w.bytes());
}

Hash32 ffg_state_root(const FfgState& state) { return ffg_state_hash(state.fields, ffg_set_roots(state)); }

}  // namespace qnmk
