// A reader of the full transaction encoding, written from the wire layout
// for the fuzz targets alone (the tool itself never reads transactions).
// Counts are held to what the remaining bytes could hold, so a count field
// cannot make the reader allocate more than the input's size warrants.
#pragma once

#include <cstdint>

#include "qnmk/common/codec.hpp"
#include "qnmk/consensus/transaction.hpp"

namespace qnmk::fuzz {

// Expands to two statements, so it needs a braced scope and cannot be the lone body of an if or a
// loop. var stays in that scope as the expected itself, which is why callers read *var.
#define FUZZ_TRY(var, expr)                                   \
  auto var = (expr);                                          \
  if (!var) return std::unexpected(var.error())

// least_each is the smallest encoding of one element. Dividing avoids the overflow a product could
// have: with 100 bytes left and 33 per key, 3 is accepted and 4 is refused before any element is
// read.
inline CodecResult<std::uint32_t> read_count(Reader& r, std::size_t least_each) {
  FUZZ_TRY(n, r.read_u32());
  if (least_each != 0 && *n > r.remaining() / least_each) return std::unexpected(CodecError::invalid_value("count"));
  return *n;
}

inline CodecResult<OutputLock> read_output_lock(Reader& r) {
  FUZZ_TRY(kind, r.read_u8());
  switch (*kind) {
    case 0: return OutputLock{output_lock::Plain{}};
    case 1: {
      // The four fields have fixed sizes and no length prefix, 33 + 32 + 48 + 96 = 209 bytes after
      // the kind, so the order of these reads is the layout.
      output_lock::Staked s;
      FUZZ_TRY(voting, r.read_array<33>());
      FUZZ_TRY(owner, r.read_array<32>());
      FUZZ_TRY(finality, r.read_array<48>());
      FUZZ_TRY(deposit, r.read_array<96>());
      s.voting_key = *voting;
      s.owner_lock = *owner;
      s.finality_key = *finality;
      s.deposit_signature = *deposit;
      return OutputLock{s};
    }
    case 2: return OutputLock{output_lock::Unlocking{}};
    case 3: {
      // A length above the cap fails in read_bytes with LengthOverMax, before make is reached.
      FUZZ_TRY(bytes, r.read_bytes(output_lock::Data::kMax));
      return OutputLock{*output_lock::Data::make(*bytes)};
    }
    default: {
      // Every kind above 3 lands here, and the kind byte is passed on so that encoding can give it
      // back.
      FUZZ_TRY(bytes, r.read_bytes(output_lock::Program::kMax));
      return OutputLock{*output_lock::Program::make(*kind, *bytes)};
    }
  }
}

inline CodecResult<void> read_plain_witness(Reader& r, TxInput& in) {
  FUZZ_TRY(threshold, r.read_u8());
  in.condition.threshold = *threshold;
  FUZZ_TRY(keys, read_count(r, 33));
  for (std::uint32_t i = 0; i < *keys; ++i) {
    FUZZ_TRY(key, r.read_array<33>());
    in.condition.keys.push_back(*key);
  }
  // A signature takes 65 bytes, 1 for the index and 64 for the signature. Neither the index nor
  // the threshold is compared with the number of keys.
  FUZZ_TRY(sigs, read_count(r, 65));
  for (std::uint32_t i = 0; i < *sigs; ++i) {
    FUZZ_TRY(index, r.read_u8());
    FUZZ_TRY(sig, r.read_array<64>());
    in.signatures.push_back(WitnessSignature{*index, *sig});
  }
  return {};
}

inline CodecResult<void> read_v3_witness(Reader& r, TxInput& in) {
  FUZZ_TRY(kind, r.read_u8());
  // Kind 0 leaves in.witness at its default and fills only the condition and signatures.
  if (*kind == 0) return read_plain_witness(r, in);
  if (*kind == 1) {
    witness::PolicyBranch branch;
    FUZZ_TRY(byte, r.read_u8());
    FUZZ_TRY(word, r.read_u32());
    FUZZ_TRY(count, read_count(r, 32));
    branch.branch_byte = *byte;
    branch.branch_word = *word;
    for (std::uint32_t i = 0; i < *count; ++i) {
      FUZZ_TRY(h, r.read_array<32>());
      branch.branch_hashes.push_back(*h);
    }
    in.witness = std::move(branch);
    // A policy branch is followed by a plain witness body with no kind byte of its own.
    return read_plain_witness(r, in);
  }
  witness::Program program;
  program.kind = *kind;
  // The maximum is the largest u32, so the length is limited only by the bytes left in the input.
  FUZZ_TRY(code, r.read_bytes(0xFFFFFFFF));
  program.program = std::move(*code);
  // Even an empty item takes 4 bytes, its length field.
  FUZZ_TRY(count, read_count(r, 4));
  for (std::uint32_t i = 0; i < *count; ++i) {
    FUZZ_TRY(item, r.read_bytes(0xFFFFFFFF));
    program.items.push_back(std::move(*item));
  }
  in.witness = std::move(program);
  return {};
}

inline CodecResult<Transaction> read_tx_full(Reader& r) {
  Transaction tx;
  FUZZ_TRY(version, r.read_u32());
  tx.version = *version;
  // An input here is 36 bytes, a 32-byte id and a u32 index; its witness comes later.
  FUZZ_TRY(inputs, read_count(r, 36));
  for (std::uint32_t i = 0; i < *inputs; ++i) {
    TxInput in;
    FUZZ_TRY(id, r.read_array<32>());
    FUZZ_TRY(vout, r.read_u32());
    in.prevout = OutPoint{*id, *vout};
    tx.inputs.push_back(std::move(in));
  }
  // The shortest output is 41 bytes: 8 for the amount, 32 for the lock and 1 for an output lock
  // that is only a kind byte.
  FUZZ_TRY(outputs, read_count(r, 41));
  for (std::uint32_t i = 0; i < *outputs; ++i) {
    TxOutput out;
    FUZZ_TRY(amount, r.read_u64());
    FUZZ_TRY(lock, r.read_array<32>());
    FUZZ_TRY(output_lock, read_output_lock(r));
    out.amount = *amount;
    out.lock = *lock;
    out.output_lock = std::move(*output_lock);
    tx.outputs.push_back(std::move(out));
  }
  FUZZ_TRY(lock_time, r.read_u32());
  tx.lock_time = *lock_time;
  // Other versions have no extension count at all, so reading one would take bytes of the first
  // witness.
  if (tx.version == 3) {
    FUZZ_TRY(count, read_count(r, 8));
    for (std::uint32_t i = 0; i < *count; ++i) {
      FUZZ_TRY(kind, r.read_u32());
      FUZZ_TRY(bytes, r.read_bytes(0xFFFFFFFF));
      tx.extensions.push_back(TxExtension{*kind, std::move(*bytes)});
    }
  }
  // Witnesses come last, one per input in input order and without a count. The loop takes
  // references so that they fill the inputs already stored.
  for (TxInput& in : tx.inputs) {
    FUZZ_TRY(done, tx.version == 3 ? read_v3_witness(r, in) : read_plain_witness(r, in));
  }
  return tx;
}

}  // namespace qnmk::fuzz
