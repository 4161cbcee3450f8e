// The block filter: a Golomb-coded set (P = 19, M = 784931) of the lock
// hashes of a block's outputs and the outpoints of its inputs, keyed from
// the header's first_hash, with its hash and the filter header chain.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "qnmk/common/codec.hpp"
#include "qnmk/consensus/block.hpp"
#include "qnmk/consensus/hash.hpp"

namespace qnmk {

inline constexpr unsigned FILTER_P = 19;
inline constexpr std::uint64_t FILTER_M = 784931;

// Unsigned bytes, first byte first; a prefix before the longer string. This
// is std::vector's own order, spelled out because g++ 12 at -O2 reports a
// false -Wstringop-overread inside std::less<std::vector<unsigned char>>.
struct FilterItemLess {
  bool operator()(const Bytes& a, const Bytes& b) const noexcept;
};

// Distinct items in FilterItemLess order.
using FilterItemSet = std::set<Bytes, FilterItemLess>;

struct BlockFilter {
  std::uint32_t n = 0;  // min(item count, 0xFFFFFFFF)
  Bytes data;           // Golomb-Rice codes, most significant bit first
  bool operator==(const BlockFilter&) const = default;
};

// SipHash-2-4 of the bytes under the key words (k0, k1).
std::uint64_t siphash24(std::uint64_t k0, std::uint64_t k1, ByteView data);

// The 32-byte lock hash of every output that is not a Data output, and the
// 36-byte outpoint of every input, of every transaction.
FilterItemSet filter_items(const Block& block);
// The high 64 bits of F times the item's SipHash: a value in [0, F).
std::uint64_t filter_item_value(const Hash32& first_hash, ByteView item, std::uint64_t f);
// One value per item, in set order.
std::vector<std::uint64_t> filter_values(const FilterItemSet& items, const Hash32& first_hash, std::uint64_t f);
BlockFilter golomb_set(const Hash32& first_hash, const FilterItemSet& items);
// tagged_hash("QNMK/filter/v1", n u32, data as a byte string).
Hash32 filter_hash(const BlockFilter& filter);
// tagged_hash("QNMK/filter-header/v1", filter hash, previous filter header).
Hash32 filter_header(const Block& block, const Hash32& previous);

}  // namespace qnmk
