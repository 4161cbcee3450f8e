#include "qnmk/consensus/filter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "consensus/reference_hash.hpp"
#include "qnmk/common/hex.hpp"

namespace qnmk {
namespace {

using namespace testref;

std::uint64_t rd64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// SipHash-2-4 written out from the paper, to check the library's use of
// libsodium against something other than libsodium.
std::uint64_t ref_siphash(std::uint64_t k0, std::uint64_t k1, const Buf& m) {
  auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  std::uint64_t v0 = k0 ^ 0x736f6d6570736575ULL, v1 = k1 ^ 0x646f72616e646f6dULL;
  std::uint64_t v2 = k0 ^ 0x6c7967656e657261ULL, v3 = k1 ^ 0x7465646279746573ULL;
  auto round = [&] {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  const std::size_t full = m.size() / 8 * 8;
  for (std::size_t i = 0; i < full; i += 8) {
    const std::uint64_t w = rd64(m.data() + i);
    v3 ^= w; round(); round(); v0 ^= w;
  }
  std::uint64_t last = static_cast<std::uint64_t>(m.size() & 0xff) << 56;
  for (std::size_t i = full; i < m.size(); ++i) last |= static_cast<std::uint64_t>(m[i]) << (8 * (i - full));
  v3 ^= last; round(); round(); v0 ^= last;
  v2 ^= 0xff;
  round(); round(); round(); round();
  return v0 ^ v1 ^ v2 ^ v3;
}

TEST(SipHashTest, ReferenceVectors) {
  std::ifstream in(std::string(QNMK_VECTOR_DIR) + "/siphash24.json");
  ASSERT_TRUE(in) << "missing siphash24.json";
  const auto doc = nlohmann::json::parse(in);
  ASSERT_EQ(doc["vectors"].size(), 64u);
  for (const auto& v : doc["vectors"]) {
    const auto key = hex_decode(v["key"].get<std::string>()).value();
    const auto msg = hex_decode(v["message"].get<std::string>()).value();
    const auto out = hex_decode(v["output"].get<std::string>()).value();
    ASSERT_EQ(key.size(), 16u);
    // The key words are its two halves read little-endian; the output bytes
    // are the u64 little-endian.
    const std::uint64_t k0 = rd64(key.data()), k1 = rd64(key.data() + 8);
    const std::uint64_t expected = rd64(out.data());
    EXPECT_EQ(siphash24(k0, k1, msg), expected) << v["message_length"];
    EXPECT_EQ(ref_siphash(k0, k1, msg), expected) << v["message_length"];
  }
}

Hash32 h32(std::uint8_t b) {
  Hash32 h{};
  h.fill(b);
  return h;
}

TxOutput output(const Hash32& lock, OutputLock kind = output_lock::Plain{}) {
  TxOutput o;
  o.lock = lock;
  o.output_lock = std::move(kind);
  return o;
}

TxInput input(const Hash32& txid, std::uint32_t vout) {
  TxInput in;
  in.prevout = {txid, vout};
  return in;
}

TEST(BlockFilterTest, EmptyFilterHashAndHeader) {
  Block block;
  block.transactions.emplace_back();
  const BlockFilter f = golomb_set(block.header.first_hash, filter_items(block));
  EXPECT_EQ(f.n, 0u);
  EXPECT_TRUE(f.data.empty());
  const Hash32 fh = filter_hash(f);
  EXPECT_EQ(hex(fh), "51fba8fb6ee13dee10795da6a0735ac7aa50c7e01be7a2393e7c10d677410652");
  EXPECT_EQ(fh, tagged("QNMK/filter/v1", zeros(8)));
  const Hash32 header = filter_header(block, Hash32{});
  EXPECT_EQ(hex(header), "660bdceab3c32d07420fa11c427172ef7793c809dafe93e2248428dcfd18f25d");
  EXPECT_EQ(header, tagged("QNMK/filter-header/v1", cat({fh, zeros(32)})));

  // Data outputs add nothing; a different previous header changes the header.
  Transaction data_only;
  data_only.outputs = {output(h32(1), *output_lock::Data::make(Buf{1, 2, 3}))};
  block.transactions.push_back(data_only);
  EXPECT_TRUE(filter_items(block).empty());
  EXPECT_EQ(filter_header(block, Hash32{}), header);
  EXPECT_NE(filter_header(block, h32(1)), header);
}

TEST(BlockFilterTest, ItemsAreLockHashesAndOutpoints) {
  Block block;
  Transaction a;
  a.outputs = {output(h32(3)), output(h32(3), output_lock::Unlocking{}), output(h32(4), output_lock::Staked{}),
               output(h32(5), *output_lock::Program::make(9, Buf{1})),
               output(h32(6), *output_lock::Data::make(Buf{}))};
  Transaction b;
  b.inputs = {input(h32(7), 1), input(h32(7), 1), input(h32(7), 0x01020304)};
  block.transactions = {a, b};
  const FilterItemSet items = filter_items(block);
  const FilterItemSet expected{Bytes(32, 3), Bytes(32, 4), Bytes(32, 5), cat({h32(7), le32(1)}),
                               cat({h32(7), le32(0x01020304)})};
  EXPECT_EQ(items, expected);
  EXPECT_EQ(golomb_set(Hash32{}, items).n, 5u);
}

// The filter of three items against a bit string worked out here: the key,
// the SipHash values mapped to [0, F), sorted deltas, a unary quotient and
// nineteen remainder bits each.
TEST(BlockFilterTest, GolombRiceCodingOfThreeItems) {
  Block block;
  block.header.first_hash = h32(0x5c);
  Transaction tx;
  tx.outputs = {output(h32(0x10)), output(h32(0x20))};
  tx.inputs = {input(h32(0x30), 2)};
  block.transactions = {tx};
  const FilterItemSet items = filter_items(block);
  ASSERT_EQ(items.size(), 3u);

  const H32 key = tagged("QNMK/filter-key/v1", h32(0x5c));
  const std::uint64_t k0 = rd64(key.data()), k1 = rd64(key.data() + 8);
  const std::uint64_t f = 3 * 784931ULL;
  std::vector<std::uint64_t> values;
  for (const Buf& item : {Buf(32, 0x10), Buf(32, 0x20), cat({h32(0x30), le32(2)})}) {
    const std::uint64_t v =
        static_cast<std::uint64_t>((static_cast<unsigned __int128>(ref_siphash(k0, k1, item)) * f) >> 64);
    ASSERT_LT(v, f);
    EXPECT_EQ(filter_item_value(block.header.first_hash, item, f), v);
    values.push_back(v);
  }
  std::sort(values.begin(), values.end());
  std::string bits;
  std::uint64_t previous = 0;
  for (std::uint64_t v : values) {
    const std::uint64_t d = v - previous;
    bits.append(d >> 19, '1');
    bits.push_back('0');
    for (int b = 18; b >= 0; --b) bits.push_back(((d >> b) & 1) ? '1' : '0');
    previous = v;
  }
  while (bits.size() % 8 != 0) bits.push_back('0');
  Buf data;
  for (std::size_t i = 0; i < bits.size(); i += 8) data.push_back(static_cast<std::uint8_t>(std::stoi(bits.substr(i, 8), nullptr, 2)));

  const BlockFilter filter = golomb_set(block.header.first_hash, items);
  EXPECT_EQ(filter.n, 3u);
  EXPECT_EQ(filter.data, data);
  // Worked out once apart from this code (values 1475328, 1792652 and
  // 2214444; the first delta has the quotient 2), so a misreading shared by
  // the code and the bit string above still shows.
  EXPECT_EQ(values, (std::vector<std::uint64_t>{1475328, 1792652, 2214444}));
  EXPECT_EQ(hex(filter.data), "da0c0135e319be80");
  EXPECT_EQ(hex(filter_hash(filter)), "ace282ba628b0fbbbe76f12c04242fbea1b66f98259782b6d795b50eaf5fb683");
  EXPECT_EQ(hex(filter_header(block, h32(0xee))), "f361a5cfdbd728222447d310eb4fcbe57223a4b5986c4804c6e4eb5fb07bac82");
  EXPECT_EQ(filter_hash(filter), tagged("QNMK/filter/v1", cat({le32(3), le32(static_cast<std::uint32_t>(data.size())), data})));
  EXPECT_EQ(filter_header(block, h32(0xee)),
            tagged("QNMK/filter-header/v1", cat({filter_hash(filter), h32(0xee)})));

  // The key comes from first_hash alone: other transactions keep it, another
  // first_hash changes every value.
  EXPECT_EQ(filter_item_value(block.header.first_hash, Buf(32, 0x10), f),
            filter_item_value(h32(0x5c), Buf(32, 0x10), f));
  const std::vector<std::uint64_t> moved = filter_values(items, h32(0x5d), f);
  const std::vector<std::uint64_t> kept = filter_values(items, h32(0x5c), f);
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_NE(moved[i], kept[i]);
}

Bytes numbered_item(std::uint32_t i) { return cat({zeros(28), le32(i)}); }

// Two pairs of items found by a search apart from this code: under the zero
// first_hash with n = 2, items 392 and 3251 both map to 446141, and items
// 160 and 308 map to 19544 and 543832, exactly 2^19 apart.
TEST(BlockFilterTest, CollidingValuesAndAQuotientOfOne) {
  const std::uint64_t f = 2 * 784931ULL;
  EXPECT_EQ(filter_item_value(Hash32{}, numbered_item(392), f), 446141u);
  EXPECT_EQ(filter_item_value(Hash32{}, numbered_item(3251), f), 446141u);
  // Equal values both stay: the second delta, 0, is a zero-bit and nineteen
  // zero-bits.
  const BlockFilter collide = golomb_set(Hash32{}, FilterItemSet{numbered_item(392), numbered_item(3251)});
  EXPECT_EQ(collide.n, 2u);
  EXPECT_EQ(hex(collide.data), "6cebd00000");  // 0 1101100111010111101 | 0 0000000000000000000
  EXPECT_EQ(hex(filter_hash(collide)), "2e7fa4207e45098718042367321d8a1cc76d7f9ad6239e88c92f29a794d47c59");

  // A delta of exactly 2^19: the bits 1, 0, then nineteen zero-bits.
  const BlockFilter gap = golomb_set(Hash32{}, FilterItemSet{numbered_item(160), numbered_item(308)});
  // In set order: item 308 (34 01 00 00 at the end) before item 160 (a0 00 00 00).
  EXPECT_EQ(filter_values(FilterItemSet{numbered_item(160), numbered_item(308)}, Hash32{}, f),
            (std::vector<std::uint64_t>{543832, 19544}));
  EXPECT_EQ(hex(gap.data), "04c588000000");  // 0 0000100110001011000 | 10 0000000000000000000, padded
  EXPECT_EQ(hex(filter_hash(gap)), "fc7b48984264a20c34a790e4411da62fa236c45442bc400594f4deae09f02295");
}

TEST(BlockFilterTest, ItemSetOrdersUnsignedBytesPrefixFirst) {
  const FilterItemSet items{Bytes{0x80}, Bytes{0x7f, 0x00}, Bytes{0x7f}, Bytes{0x7f}};
  const std::vector<Bytes> order(items.begin(), items.end());
  EXPECT_EQ(order, (std::vector<Bytes>{Bytes{0x7f}, Bytes{0x7f, 0x00}, Bytes{0x80}}));
}

TEST(BlockFilterTest, OneItemTakesThreeBytes) {
  for (std::uint8_t b = 0; b < 8; ++b) {
    const FilterItemSet items{Bytes(32, b)};
    const BlockFilter f = golomb_set(Hash32{}, items);
    EXPECT_EQ(f.n, 1u);
    EXPECT_EQ(f.data.size(), 3u);  // 20 or 21 bits
  }
}

}  // namespace
}  // namespace qnmk
