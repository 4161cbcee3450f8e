/*
 * Builds a compact filter over the locks a block pays and the outpoints it spends, and chains
 * filters together by hash. filter_items collects the items, filter_values maps each to a number
 * with a SipHash keyed from the header's first_hash, and golomb_set sorts the numbers and writes
 * their differences as Golomb-Rice codes. filter_header then hashes that filter together with the
 * previous filter header.
 */
#include "qnmk/consensus/filter.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "qnmk/consensus/tags.hpp"

namespace qnmk {

namespace {

// Works from the last byte down, so p[0] ends up lowest whatever the host's byte order: 01 02 and
// six zero bytes give 0x0201.
std::uint64_t read_le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void write_le64(std::uint64_t v, std::uint8_t* p) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct SipKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

SipKey filter_key(const Hash32& first_hash) {
  const Hash32 k = tagged_hash(tags::FILTER_KEY, first_hash);
  return SipKey{read_le64(k.data()), read_le64(k.data() + 8)};
}

// Keeps the high 64 bits of the 128-bit product, which scales h into the range 0 to f - 1 without
// a division: f = 1000 and h = 2^63 give 500. A 64-bit product would drop the very bits that are
// kept.
std::uint64_t value_under_key(const SipKey& key, ByteView item, std::uint64_t f) {
  const std::uint64_t h = siphash24(key.k0, key.k1, item);
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(f) * h) >> 64);
}

// Packs bits from the top of each byte down and starts a fresh zero byte whenever pos_ is 0, so
// the bits 1, 0, 1 leave 0xA0 and the unused low bits stay zero. The buffer belongs to the caller
// and must outlive the writer.
class BitWriter {
 public:
  explicit BitWriter(Bytes& out) : out_(out) {}
  void bit(bool one) {
    if (pos_ == 0) out_.push_back(0);
    if (one) out_.back() |= static_cast<std::uint8_t>(0x80u >> pos_);
    pos_ = (pos_ + 1) % 8;
  }

 private:
  Bytes& out_;
  unsigned pos_ = 0;
};

}  // namespace

bool FilterItemLess::operator()(const Bytes& a, const Bytes& b) const noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  // memcmp compares the bytes as unsigned. It's not called when an item is empty, since data() may
  // then be null.
  const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  // When one item is a prefix of the other, the shorter sorts first; equal items compare false
  // both ways, as an ordering must.
  return c < 0 || (c == 0 && a.size() < b.size());
}

std::uint64_t siphash24(std::uint64_t k0, std::uint64_t k1, ByteView data) {
  // libsodium's 16-byte key is k0 then k1, each little-endian; its 8-byte
  // output is the u64 little-endian.
  std::uint8_t key[crypto_shorthash_siphash24_KEYBYTES];
  write_le64(k0, key);
  write_le64(k1, key + 8);
  std::uint8_t out[crypto_shorthash_siphash24_BYTES];
  crypto_shorthash_siphash24(out, data.data(), data.size(), key);
  return read_le64(out);
}

FilterItemSet filter_items(const Block& block) {
  FilterItemSet items;
  for (const Transaction& tx : block.transactions) {
    for (const TxOutput& out : tx.outputs) {
      if (std::holds_alternative<output_lock::Data>(out.output_lock)) continue;
      items.emplace(out.lock.begin(), out.lock.end());
    }
    for (const TxInput& in : tx.inputs) {
      // A spent outpoint is a 36-byte item and a lock a 32-byte one, so the two kinds can't be
      // equal.
      Writer w(36);
      w.write_hash(in.prevout.txid);
      w.write_u32(in.prevout.vout);
      items.insert(w.take());
    }
  }
  return items;
}

std::uint64_t filter_item_value(const Hash32& first_hash, ByteView item, std::uint64_t f) {
  return value_under_key(filter_key(first_hash), item, f);
}

std::vector<std::uint64_t> filter_values(const FilterItemSet& items, const Hash32& first_hash, std::uint64_t f) {
  const SipKey key = filter_key(first_hash);  // once for the whole set
  std::vector<std::uint64_t> values;
  values.reserve(items.size());
  for (const Bytes& item : items) values.push_back(value_under_key(key, item, f));
  return values;
}

BlockFilter golomb_set(const Hash32& first_hash, const FilterItemSet& items) {
  BlockFilter filter;
  constexpr std::size_t kMaxN = std::numeric_limits<std::uint32_t>::max();
  filter.n = static_cast<std::uint32_t>(std::min(items.size(), kMaxN));
  const std::uint64_t f = std::uint64_t{filter.n} * FILTER_M;
  std::vector<std::uint64_t> values = filter_values(items, first_hash, f);
  // The differences below are unsigned, so the values have to ascend. Two equal values give a
  // difference of 0.
  std::sort(values.begin(), values.end());
  BitWriter bits(filter.data);
  std::uint64_t previous = 0;
  for (std::uint64_t v : values) {
    const std::uint64_t d = v - previous;
    // The quotient goes out as that many ones and a closing zero, then the low FILTER_P bits
    // follow, highest first. If FILTER_P were 3, d = 13 would be written 1, 0, 101: quotient 1,
    // remainder 5.
    for (std::uint64_t q = d >> FILTER_P; q != 0; --q) bits.bit(true);
    bits.bit(false);
    for (int b = FILTER_P - 1; b >= 0; --b) bits.bit(((d >> b) & 1) != 0);
    previous = v;
  }
  return filter;
}

Hash32 filter_hash(const BlockFilter& filter) {
  Writer w(8 + filter.data.size());
  w.write_u32(filter.n);
  w.write_bytes(filter.data);
  return tagged_hash(tags::FILTER, w.bytes());
}

Hash32 filter_header(const Block& block, const Hash32& previous) {
  const BlockFilter filter = golomb_set(block.header.first_hash, filter_items(block));
  std::array<std::uint8_t, 64> preimage{};
  const Hash32 fh = filter_hash(filter);
  std::copy(fh.begin(), fh.end(), preimage.begin());
  std::copy(previous.begin(), previous.end(), preimage.begin() + 32);
  return tagged_hash(tags::FILTER_HEADER, preimage);
}

}  // namespace qnmk
