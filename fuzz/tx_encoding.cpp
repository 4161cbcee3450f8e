// Transactions: the encoder against a reader written from the wire layout.
// An accepted input encodes back to itself, its txid and wtxid hash the two
// encodings, and the same transaction under another version than 3 writes
// neither extensions nor witness kinds.
#include <array>

#include "fuzz_check.hpp"
#include "qnmk/consensus/tags.hpp"
#include "qnmk/consensus/transaction.hpp"
#include "tx_reader.hpp"

using namespace qnmk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input = fuzz::bytes_of(data, size);
  auto tx = decode_all(input, fuzz::read_tx_full);
  if (!tx) return 0;

  const Bytes full = encode_to_vec(*tx, encode_tx_full);
  FUZZ_CHECK(full.size() == input.size() && std::equal(full.begin(), full.end(), input.begin()));
  const Bytes bare = encode_to_vec(*tx, encode_tx_without_witness);
  FUZZ_CHECK(bare.size() <= full.size() && std::equal(bare.begin(), bare.end(), full.begin()));
  FUZZ_CHECK(txid(*tx) == tagged_hash(tags::TXID, bare));
  FUZZ_CHECK(wtxid(*tx) == tagged_hash(tags::WTXID, full));
  const auto back = decode_all(full, fuzz::read_tx_full);
  FUZZ_CHECK(back && *back == *tx);

  // Signatures stay out of the txid.
  Transaction unsigned_tx = *tx;
  for (TxInput& in : unsigned_tx.inputs) in.signatures.clear();
  FUZZ_CHECK(txid(unsigned_tx) == txid(*tx));

  // Moved to another version, the transaction keeps its extensions and
  // witness kinds in memory but writes only plain witnesses.
  static constexpr std::array<std::uint32_t, 7> kOthers{0, 1, 2, 4, 5, 0x103, 0xFFFFFFFF};
  Transaction other = *tx;
  other.version = kOthers[tx->lock_time % kOthers.size()];
  // A transaction read under another version has only plain witnesses and
  // no extensions, so it reads back whole as version 3 too.
  if (tx->version != 3) other.version = 3 + (tx->lock_time & 1);
  const Bytes other_full = encode_to_vec(other, encode_tx_full);
  auto reread = decode_all(other_full, fuzz::read_tx_full);
  FUZZ_CHECK(reread);
  Transaction expected = other;
  if (other.version != 3) {
    expected.extensions.clear();
    for (TxInput& in : expected.inputs) in.witness = witness::Plain{};
  }
  FUZZ_CHECK(*reread == expected);
  return 0;
}
