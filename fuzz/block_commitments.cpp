// Block commitments over transactions read from the fuzzer's bytes: the
// stake change sets against a model written from their rules (which
// transactions count, which kinds, the sorting, the block order of the
// extension txids), their hash, and the commitment list around them.
#include <algorithm>

#include "fuzz_check.hpp"
#include "qnmk/consensus/block.hpp"
#include "qnmk/consensus/tags.hpp"
#include "tx_reader.hpp"

using namespace qnmk;

namespace {

// Compares txid bytes from the first one on, then vout as a number. Output 2 therefore sorts
// before 256, although the little-endian bytes of 256 would come first.
bool outpoint_less(const OutPoint& a, const OutPoint& b) {
  if (a.txid != b.txid) {
    return std::lexicographical_compare(a.txid.begin(), a.txid.end(), b.txid.begin(), b.txid.end(),
                                        [](std::uint8_t x, std::uint8_t y) { return x < y; });
  }
  return a.vout < b.vout;
}

// Fills the three sets in one pass. A transaction without inputs adds nothing to any set, while
// one with inputs may add to all three.
StakeChangeSets model_sets(const Block& block) {
  StakeChangeSets sets;
  for (const Transaction& tx : block.transactions) {
    if (tx.inputs.empty()) continue;
    const Hash32 id = txid(tx);
    bool record = false, unlocking = false;
    // A flag rather than a push inside the loop, so a transaction with several matching extensions
    // lists its txid once.
    for (const TxExtension& e : tx.extensions) record = record || e.kind == 2 || e.kind == 3;
    for (const TxOutput& o : tx.outputs) unlocking = unlocking || std::holds_alternative<output_lock::Unlocking>(o.output_lock);
    if (record) sets.extension_txids.push_back(id);
    // One unlocking output is enough to list every input of the transaction.
    if (unlocking) {
      for (const TxInput& in : tx.inputs) sets.unlocking_inputs.push_back(in.prevout);
    }
    for (std::size_t i = 0; i < tx.outputs.size(); ++i) {
      if (std::holds_alternative<output_lock::Staked>(tx.outputs[i].output_lock)) {
        sets.staked_outputs.push_back(OutPoint{id, static_cast<std::uint32_t>(i)});
      }
    }
  }
  std::sort(sets.unlocking_inputs.begin(), sets.unlocking_inputs.end(), outpoint_less);
  std::sort(sets.staked_outputs.begin(), sets.staked_outputs.end(), outpoint_less);
  return sets;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte: how many block extensions; then transactions, as many
  // as read whole.
  Block block;
  // Extension i carries i bytes of value i: a first byte of 7 gives three extensions, holding
  // nothing, one 1 and two 2s.
  for (std::uint8_t i = 0; i < data[0] % 4; ++i) block.extensions.push_back(BlockExtension{i, Bytes(i, i)});
  Reader r(fuzz::bytes_of(data + 1, size - 1));
  while (r.remaining() != 0 && block.transactions.size() < 16) {
    auto tx = fuzz::read_tx_full(r);
    // A failed read ends the list but keeps the transactions read before it.
    if (!tx) break;
    block.transactions.push_back(std::move(*tx));
  }

  const StakeChangeSets sets = stake_change_sets(block);
  FUZZ_CHECK(sets == model_sets(block));

  // The hashed bytes are each list's count followed by its entries, in the order unlocking inputs,
  // staked outputs, extension txids. The counts keep entries from moving between lists without
  // changing the hash input.
  Writer pre;
  for (const auto* list : {&sets.unlocking_inputs, &sets.staked_outputs}) {
    pre.write_u32(static_cast<std::uint32_t>(list->size()));
    for (const OutPoint& p : *list) {
      pre.write_hash(p.txid);
      pre.write_u32(p.vout);
    }
  }
  pre.write_u32(static_cast<std::uint32_t>(sets.extension_txids.size()));
  for (const Hash32& h : sets.extension_txids) pre.write_hash(h);
  FUZZ_CHECK(stake_change_hash(sets) == tagged_hash(tags::STAKE_CHANGE, pre.bytes()));

  const std::vector<Hash32> c = block_commitments(block, sets);
  const std::size_t n = block.transactions.size();
  // The list holds one wtxid per transaction, the stake change hash, the extension hash only if
  // there are extensions, then three more hashes. Two transactions with extensions give 7 entries,
  // with the extension hash at index 3 and the attestations at index 4.
  FUZZ_CHECK(c.size() == n + (block.extensions.empty() ? 4 : 5));
  for (std::size_t i = 0; i < n; ++i) FUZZ_CHECK(c[i] == wtxid(block.transactions[i]));
  FUZZ_CHECK(c[n] == stake_change_hash(sets));
  if (!block.extensions.empty()) FUZZ_CHECK(c[n + 1] == block_ext_hash(block.extensions));
  // Counted from the end, because the optional extension entry shifts these three positions.
  FUZZ_CHECK(c[c.size() - 3] == attestations_hash(block.attestations));
  FUZZ_CHECK(c[c.size() - 2] == evidence_hash(block.evidence));
  FUZZ_CHECK(c.back() == votes_hash(block.votes));
  FUZZ_CHECK(commitment_root(block) == merkle_root(c));
  return 0;
}
