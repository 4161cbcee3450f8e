/*
 * Serialises the parts of a block and hashes them, up to a single commitment root. commitment_root
 * drives the main path: it collects the stake changes from the transactions, turns them and the
 * other lists into one row of hashes, and folds that row in a Merkle tree. The encoders write into
 * a Writer whose bytes are then hashed, so the order of fields and list entries is part of the
 * result and changing it changes the hashes.
 */
#include "qnmk/consensus/block.hpp"

#include <algorithm>

#include "qnmk/consensus/tags.hpp"

namespace qnmk {

// ---- Merkle tree -----------------------------------------------------------

std::vector<Hash32> merkle_leaves(std::span<const Hash32> values) {
  // Leaves and pairs are hashed under different tags, which keeps the two kinds of node apart. A
  // tree with one value therefore has the leaf hash as its root, not the value itself.
  std::vector<Hash32> leaves;
  leaves.reserve(values.size());
  for (const Hash32& v : values) leaves.push_back(tagged_hash(tags::MERKLE_LEAF, v));
  return leaves;
}

// Builds the next row, half as long and rounded up. Five nodes become three, then two, then one,
// with the fifth carried along unhashed until the last step pairs it.
std::vector<Hash32> merkle_level(std::span<const Hash32> nodes) {
  std::vector<Hash32> up;
  up.reserve((nodes.size() + 1) / 2);
  std::array<std::uint8_t, 64> pair{};
  std::size_t i = 0;
  for (; i + 1 < nodes.size(); i += 2) {
    std::copy(nodes[i].begin(), nodes[i].end(), pair.begin());
    std::copy(nodes[i + 1].begin(), nodes[i + 1].end(), pair.begin() + 32);
    up.push_back(tagged_hash(tags::MERKLE_NODE, pair));
  }
  if (i < nodes.size()) up.push_back(nodes[i]);  // carried up, not duplicated
  return up;
}

Hash32 merkle_root(std::span<const Hash32> values) {
  // An empty input has the all-zero hash as its root; without this return, front() would be called
  // on an empty vector.
  if (values.empty()) return Hash32{};
  std::vector<Hash32> level = merkle_leaves(values);
  while (level.size() > 1) level = merkle_level(level);
  return level.front();
}

// ---- Encodings -------------------------------------------------------------

namespace {

void write_hash_list(const std::vector<Hash32>& hashes, Writer& w) {
  w.write_count(hashes.size());
  for (const Hash32& h : hashes) w.write_hash(h);
}

void write_vote_fields(const FfgVoteFields& f, Writer& w) {
  w.write_u64(f.word1);
  w.write_u64(f.word2);
  w.write_hash(f.hash1);
  w.write_u64(f.word3);
  w.write_hash(f.hash2);
}

void write_evidence_group(const EvidenceGroup& g, Writer& w) {
  w.write_count(g.keys.size());
  for (const BlsPublicKey& k : g.keys) w.write_array(k);
  write_vote_fields(g.vote, w);
  w.write_array(g.signature);
}

// Writes the item count before the items and hashes the whole under the tag of the list, so empty
// lists of different kinds are still hashed under their own tags.
template <typename T, typename Encode>
Hash32 list_hash(std::string_view tag, std::span<const T> items, Encode&& encode) {
  Writer w;
  w.write_count(items.size());
  for (const T& item : items) encode(item, w);
  return tagged_hash(tag, w.bytes());
}

bool has_staked_output(const Transaction& tx) {
  return std::any_of(tx.outputs.begin(), tx.outputs.end(), [](const TxOutput& o) {
    return std::holds_alternative<output_lock::Staked>(o.output_lock);
  });
}

bool has_unlocking_output(const Transaction& tx) {
  return std::any_of(tx.outputs.begin(), tx.outputs.end(), [](const TxOutput& o) {
    return std::holds_alternative<output_lock::Unlocking>(o.output_lock);
  });
}

// Only extension kinds 2 and 3 count; a transaction with other kinds alone does not enter
// extension_txids.
bool has_record_extension(const Transaction& tx) {
  return std::any_of(tx.extensions.begin(), tx.extensions.end(),
                     [](const TxExtension& e) { return e.kind == 2 || e.kind == 3; });
}

}  // namespace

void encode_block_header(const BlockHeader& h, Writer& w) {
  w.write_u32(h.version);
  w.write_hash(h.first_hash);
  w.write_hash(h.commitment_root);
  w.write_hash(h.filter_header);
  w.write_hash(h.stake_root);
  w.write_hash(h.fifth_hash);
  w.write_u64(h.time);
  w.write_u32(h.bits);
  w.write_u8(h.header_byte);
  w.write_u64(h.nonce);
  w.write_hash(h.sixth_hash);
}

Hash32 block_header_hash(const BlockHeader& header) {
  Writer w(BLOCK_HEADER_SIZE);
  encode_block_header(header, w);
  return sha256d(w.bytes());
}

void encode_seal_parent_header(const seal::ParentHeader& f, Writer& w) {
  w.write_bytes(f.field1);
  w.write_hash(f.field2);
  write_hash_list(f.field3, w);
  w.write_u32(f.field4);
  write_hash_list(f.field5, w);
  w.write_u32(f.field6);
  w.write_array(f.field7);
}

void encode_seal_parent_blob(const seal::ParentBlob& f, Writer& w) {
  w.write_bytes(f.field1);
  w.write_bytes(f.field2);
  w.write_u64(f.field3);
  write_hash_list(f.field4, w);
  w.write_u32(f.field5);
  w.write_u32(f.field6);
  write_hash_list(f.field7, w);
}

void encode_seal(const Seal& s, Writer& w) {
  // The variant index serves as the type byte, so reordering the alternatives of Seal would change
  // the encoding. An alternative other than the two tested below is encoded as this byte alone.
  w.write_u8(static_cast<std::uint8_t>(s.index()));
  if (const auto* ph = std::get_if<seal::ParentHeader>(&s)) encode_seal_parent_header(*ph, w);
  if (const auto* pb = std::get_if<seal::ParentBlob>(&s)) encode_seal_parent_blob(*pb, w);
}

Hash32 seal_hash(const Seal& s) {
  Writer w;
  encode_seal(s, w);
  return sha256(w.bytes());
}

void encode_vote(const Vote& v, Writer& w) {
  w.write_hash(v.field1);
  w.write_u32(v.field2);
  w.write_hash(v.field3);
  w.write_u8(v.field4);
  w.write_u32(v.field5);
  w.write_array(v.field6);
}

void encode_attestation(const Attestation& a, Writer& w) {
  w.write_u32(a.field1);
  write_vote_fields(a.vote, w);
  w.write_bytes(a.field7);
  w.write_array(a.field8);
}

void encode_evidence(const Evidence& e, Writer& w) {
  write_evidence_group(e.first, w);
  write_evidence_group(e.second, w);
  w.write_count(e.pairs.size());
  // The count is written once, and each key is followed directly by its own signature.
  for (const auto& [key, sig] : e.pairs) {
    w.write_array(key);
    w.write_array(sig);
  }
}

// ---- List hashes -----------------------------------------------------------

Hash32 votes_hash(std::span<const Vote> votes) { return list_hash(tags::VOTES, votes, encode_vote); }

Hash32 block_ext_hash(std::span<const BlockExtension> extensions) {
  return list_hash(tags::BLOCK_EXT, extensions, [](const BlockExtension& e, Writer& w) {
    w.write_u32(e.kind);
    w.write_bytes(e.data);
  });
}

Hash32 attestations_hash(std::span<const Attestation> attestations) {
  return list_hash(tags::FFG_ATTESTATIONS, attestations, encode_attestation);
}

Hash32 evidence_hash(std::span<const Evidence> evidence) {
  return list_hash(tags::FFG_EVIDENCE, evidence, encode_evidence);
}

// ---- Stake change sets and commitments -------------------------------------

StakeChangeSets stake_change_sets(const Block& block) {
  StakeChangeSets sets;
  for (const Transaction& tx : block.transactions) {
    // A transaction without inputs is left out entirely, even when it has staked outputs.
    if (tx.inputs.empty()) continue;
    const bool extension = has_record_extension(tx);
    const bool unlocking = has_unlocking_output(tx);
    const bool staked = has_staked_output(tx);
    if (!extension && !unlocking && !staked) continue;
    // The id is computed only once one of the three tests has matched, which spares the other
    // transactions a hash.
    const Hash32 id = txid(tx);
    if (extension) sets.extension_txids.push_back(id);
    if (unlocking) {
      // A single unlocking output brings in every input of the transaction, as no input is matched
      // to a particular output.
      for (const TxInput& in : tx.inputs) sets.unlocking_inputs.push_back(in.prevout);
    }
    if (staked) {
      for (std::size_t i = 0; i < tx.outputs.size(); ++i) {
        if (std::holds_alternative<output_lock::Staked>(tx.outputs[i].output_lock)) {
          // The position in tx.outputs is recorded, not a running number among the staked ones: if
          // only outputs 0 and 2 are staked, the entries carry 0 and 2.
          sets.staked_outputs.push_back(OutPoint{id, static_cast<std::uint32_t>(i)});
        }
      }
    }
  }
  // OutPoint orders by its 32 bytes (unsigned, byte 0 first), then its u32.
  std::sort(sets.unlocking_inputs.begin(), sets.unlocking_inputs.end());
  // extension_txids stays in block order, unlike the two sorted lists, and that order enters the
  // hash too.
  std::sort(sets.staked_outputs.begin(), sets.staked_outputs.end());
  return sets;
}

Hash32 stake_change_hash(const StakeChangeSets& sets) {
  // Reserves 12 bytes for the three counts, 36 for each outpoint (a 32-byte hash and a u32) and 32
  // for each txid.
  Writer w(12 + 36 * (sets.unlocking_inputs.size() + sets.staked_outputs.size()) +
           32 * sets.extension_txids.size());
  for (const auto* list : {&sets.unlocking_inputs, &sets.staked_outputs}) {
    w.write_count(list->size());
    for (const OutPoint& p : *list) {
      w.write_hash(p.txid);
      w.write_u32(p.vout);
    }
  }
  write_hash_list(sets.extension_txids, w);
  return tagged_hash(tags::STAKE_CHANGE, w.bytes());
}

// Positions in this row matter, as the Merkle root depends on them. sets is not compared with
// block here, so both must come from the same block, as they do in commitment_root.
std::vector<Hash32> block_commitments(const Block& block, const StakeChangeSets& sets) {
  std::vector<Hash32> out;
  out.reserve(block.transactions.size() + 5);
  for (const Transaction& tx : block.transactions) out.push_back(wtxid(tx));
  out.push_back(stake_change_hash(sets));
  // Without extensions this entry is omitted and the later ones move up: with three transactions
  // the attestations hash sits at index 4 instead of 5. The other lists are hashed even when
  // empty.
  if (!block.extensions.empty()) out.push_back(block_ext_hash(block.extensions));
  out.push_back(attestations_hash(block.attestations));
  out.push_back(evidence_hash(block.evidence));
  out.push_back(votes_hash(block.votes));
  return out;
}

Hash32 commitment_root(const Block& block) {
  const StakeChangeSets sets = stake_change_sets(block);
  const std::vector<Hash32> commitments = block_commitments(block, sets);
  return merkle_root(commitments);
}

}  // namespace qnmk
