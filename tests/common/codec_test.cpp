/*
 * Checks a byte codec from both ends: Reader walks a byte view and returns a field or an error,
 * while Writer appends fields to a buffer, merely counts them, or streams them to a sink. Integers
 * are little-endian and a variable-length field is a u32 length followed by its bytes, so many
 * expectations pin exact encoded bytes. The helper with_length builds such fields by hand, which
 * lets the stated length disagree with what follows. decode_pair is a small decoder run through
 * decode_all to show which error wins when a whole input is decoded.
 */
#include "qnmk/common/codec.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace qnmk {
namespace {

Bytes bytes(std::initializer_list<int> list) {
  Bytes out;
  // The cast keeps only the low eight bits, so listed values belong in 0 to 255.
  for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// A u32 length field followed by `n` bytes of 0xaa.
Bytes with_length(std::uint32_t len, std::size_t n) {
  Writer w;
  w.write_u32(len);
  // write_array adds no length of its own, unlike write_bytes, so `len` stays the only prefix and
  // may differ from `n`.
  w.write_array(Bytes(n, 0xaa));
  return w.take();
}

TEST(CodecRead, IntegersAreLittleEndian) {
  // Fifteen bytes are exactly 1 + 2 + 4 + 8, one integer of each width. As every byte differs, a
  // swapped or skipped one changes a value.
  const Bytes in = bytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f});
  Reader r(in);
  EXPECT_EQ(r.read_u8(), 0x01);
  EXPECT_EQ(r.read_u16(), 0x0302);
  EXPECT_EQ(r.read_u32(), 0x07060504u);
  EXPECT_EQ(r.read_u64(), 0x0f0e0d0c0b0a0908u);
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_EQ(r.read_u8().error(), CodecError::unexpected_end());

  const Bytes four = bytes({0x01, 0x02, 0x03, 0x04});
  EXPECT_EQ(Reader(four).read_u32(), 0x04030201u);
  const Bytes three = bytes({0x01, 0x02, 0x03});
  // Each temporary Reader starts again at the first byte, so three bytes fall one short of a u32
  // here and five short of a u64 below.
  EXPECT_EQ(Reader(three).read_u32().error(), CodecError::unexpected_end());
  EXPECT_EQ(Reader(three).read_u64().error(), CodecError::unexpected_end());
  EXPECT_EQ(Reader(ByteView{}).read_u16().error(), CodecError::unexpected_end());
}

TEST(CodecRead, ExactLendsAViewAndArraysCopy) {
  const Bytes in = bytes({1, 2, 3, 4, 5});
  Reader r(in);
  auto view = r.read_exact(2);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->data(), in.data());  // no copy
  EXPECT_EQ(view->size(), 2u);
  // Three of the five bytes are left, so asking for four fails. The position checked below is
  // still 2: neither the failed read nor the empty one moves the reader.
  EXPECT_EQ(r.read_exact(4).error(), CodecError::unexpected_end());
  EXPECT_EQ(r.read_exact(0)->size(), 0u);
  EXPECT_EQ(r.position(), 2u);

  Bytes thirty_two(32);
  for (std::size_t i = 0; i < 32; ++i) thirty_two[i] = static_cast<std::uint8_t>(i);
  Reader a(thirty_two);
  auto arr = a.read_array<32>();
  ASSERT_TRUE(arr.has_value());
  EXPECT_TRUE(std::equal(arr->begin(), arr->end(), thirty_two.begin()));
  Reader b(thirty_two);
  EXPECT_EQ(b.read_array<64>().error(), CodecError::unexpected_end());
}

TEST(CodecRead, BytesAtAndOverTheMaximum) {
  const Bytes at_max = with_length(64, 64);
  Reader r(at_max);
  auto ok = r.read_bytes(64);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, Bytes(64, 0xaa));
  EXPECT_EQ(r.remaining(), 0u);

  // Over the maximum is reported before any missing bytes, however many follow.
  for (std::size_t follow : {0u, 10u, 65u, 100u}) {
    const Bytes over = with_length(65, follow);
    Reader o(over);
    const auto e = o.read_bytes(64);
    ASSERT_FALSE(e.has_value());
    // The limit is checked before the bytes are. With 65 following, the field is complete and
    // still refused; with 0 following, the answer is the same and not unexpected_end.
    EXPECT_EQ(e.error(), CodecError::length_over_max(65, 64)) << follow;
    EXPECT_EQ(display_codec_error(e.error()), "length 65 exceeds maximum 64");
  }
  const Bytes huge = with_length(0xFFFFFFFF, 3);
  EXPECT_EQ(Reader(huge).read_bytes(0).error(), CodecError::length_over_max(0xFFFFFFFF, 0));
  // With the largest possible maximum the length passes the limit, and the error then comes from
  // having 3 bytes where 4294967295 were announced.
  EXPECT_EQ(Reader(huge).read_bytes(std::numeric_limits<std::uint64_t>::max()).error(), CodecError::unexpected_end());
}

TEST(CodecRead, BytesShortOrEmpty) {
  const Bytes short_by_one = with_length(10, 9);
  EXPECT_EQ(Reader(short_by_one).read_bytes(64).error(), CodecError::unexpected_end());

  const Bytes empty = bytes({0, 0, 0, 0, 0x55});
  Reader r(empty);
  // A length equal to the maximum is accepted, even when both are zero, so the limit is inclusive.
  auto got = r.read_bytes(0);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->empty());
  EXPECT_EQ(r.position(), 4u);  // only the length was consumed
  EXPECT_EQ(r.read_u8(), 0x55);

  // Fewer than four bytes: the end, whatever the maximum.
  for (std::uint64_t max : {std::uint64_t{0}, std::uint64_t{64}, std::numeric_limits<std::uint64_t>::max()}) {
    // Three 0xff bytes could only begin a huge length, yet even a maximum of 0 gives
    // unexpected_end: the limit applies once the length has been read whole.
    const Bytes three = bytes({0xff, 0xff, 0xff});
    EXPECT_EQ(Reader(three).read_bytes(max).error(), CodecError::unexpected_end()) << max;
    EXPECT_EQ(Reader(ByteView{}).read_bytes(max).error(), CodecError::unexpected_end()) << max;
  }

  // The returned bytes are a copy that outlives the input.
  Bytes owned;
  {
    Bytes in = bytes({2, 0, 0, 0, 0x61, 0x62});
    owned = *Reader(in).read_bytes(2);
    // Zeroing the input before it goes out of scope makes a result that still pointed into it
    // differ from the expected bytes.
    in.assign(in.size(), 0);
  }
  EXPECT_EQ(owned, bytes({0x61, 0x62}));
}

TEST(CodecWrite, FieldsAppendLittleEndian) {
  Writer w;
  w.write_u8(0x01);
  w.write_u16(0x0302);
  w.write_u32(0x07060504);
  w.write_u64(0x0f0e0d0c0b0a0908);
  EXPECT_EQ(w.bytes(), bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));

  Writer s;
  // An empty field still takes four bytes for its zero length, which keeps the next field at a
  // known place.
  s.write_bytes(ByteView{});
  EXPECT_EQ(s.bytes(), bytes({0, 0, 0, 0}));
  const Bytes abc = bytes({0x61, 0x62, 0x63});
  s.write_bytes(abc);
  EXPECT_EQ(s.bytes(), bytes({0, 0, 0, 0, 3, 0, 0, 0, 0x61, 0x62, 0x63}));

  Writer c;
  c.write_count(5);
  EXPECT_EQ(c.bytes(), bytes({5, 0, 0, 0}));

  std::array<std::uint8_t, 32> h{};
  // Different first and last bytes show the order is kept, and the size of exactly 32 shows that a
  // hash carries no length prefix.
  h[0] = 0xaa;
  h[31] = 0xbb;
  Writer hw;
  hw.write_hash(h);
  ASSERT_EQ(hw.size(), 32u);
  EXPECT_EQ(hw.bytes().front(), 0xaa);
  EXPECT_EQ(hw.bytes().back(), 0xbb);
}

// write_bytes writes its length through write_count; strings of 4 GiB are
// not made here, the saturating count shows the rule.
TEST(CodecWrite, CountsSaturate) {
  // Cutting to 32 bits would turn 0x100000000 into 0 and 0x100000005 into 5, both believable
  // counts. Saturation gives 0xFFFFFFFF for them instead, and 0xFFFFFFFE is the last value below
  // that cap. The braced constants need a 64-bit std::size_t to compile.
  const std::pair<std::size_t, Bytes> cases[] = {
      {0xFFFFFFFEu, bytes({0xfe, 0xff, 0xff, 0xff})},
      {0xFFFFFFFFu, bytes({0xff, 0xff, 0xff, 0xff})},
      {std::size_t{0x100000000}, bytes({0xff, 0xff, 0xff, 0xff})},
      {std::size_t{0x100000005}, bytes({0xff, 0xff, 0xff, 0xff})},
      {std::numeric_limits<std::size_t>::max(), bytes({0xff, 0xff, 0xff, 0xff})},
  };
  for (const auto& [n, expected] : cases) {
    Writer w;
    w.write_count(n);
    EXPECT_EQ(w.bytes(), expected) << n;
  }
}

struct Pair {
  std::uint16_t a = 0;
  std::uint8_t b = 0;
};

// Takes three bytes, a u16 and then a u8, and passes a read error on unchanged. The refused value
// 0xee gives the decode_all checks a failure that comes from the content and not from a short
// input.
CodecResult<Pair> decode_pair(Reader& r) {
  auto a = r.read_u16();
  if (!a) return std::unexpected(a.error());
  auto b = r.read_u8();
  if (!b) return std::unexpected(b.error());
  if (*b == 0xee) return std::unexpected(CodecError::invalid_value("unknown pair kind"));
  return Pair{*a, *b};
}

// A counting writer gives the size of every kind of write, keeping nothing.
TEST(CodecWrite, CountingKeepsOnlyTheSize) {
  const auto write_all_kinds = [](Writer& w) {
    w.write_u8(1);
    w.write_u16(0x0203);
    w.write_u32(0x04050607);
    w.write_u64(0x08090a0b0c0d0e0fULL);
    w.write_hash(std::array<std::uint8_t, 32>{});
    w.write_array(Bytes(5, 0x11));
    w.write_count(7);
    w.write_bytes(Bytes(9, 0x22));
    w.write_bytes({});
  };
  Writer real;
  write_all_kinds(real);
  Writer counted = Writer::counting();
  write_all_kinds(counted);
  // The last two terms are write_bytes calls: 4 + 9 = 13 with nine bytes of content, and 4 for the
  // empty one. The total is 73.
  EXPECT_EQ(real.size(), 1u + 2 + 4 + 8 + 32 + 5 + 4 + 13 + 4);
  EXPECT_EQ(counted.size(), real.size());
  EXPECT_TRUE(counted.bytes().empty());
}

// A writer with a sink hands over every byte once, in order, in pieces of
// about the size asked for, whatever the mix of small and large writes.
TEST(CodecWrite, SinkGetsEveryByteInOrder) {
  Writer whole;
  std::vector<Bytes> pieces;
  // The sink copies each view into its own vector, so the check does not depend on how long the
  // view stays valid after the call.
  Writer streamed([&](ByteView b) { pieces.emplace_back(b.begin(), b.end()); }, 16);
  // Both writers get identical calls, so the plain one serves as the reference for the streamed
  // one.
  for (Writer* w : {&whole, &streamed}) {
    for (std::uint32_t i = 0; i < 40; ++i) {
      w->write_u8(static_cast<std::uint8_t>(i));
      w->write_u32(0x01020304u * i);
      // Contents are 50 bytes when i is a multiple of 7 and otherwise 0 to 2, so single writes
      // fall on both sides of the 16-byte piece size: i = 7 gives 50, i = 8 gives 2.
      w->write_bytes(Bytes(i % 7 == 0 ? 50 : i % 3, static_cast<std::uint8_t>(0xa0 + i)));
    }
  }
  // Compared before flush(), so size() must include bytes the sink has not received yet.
  EXPECT_EQ(streamed.size(), whole.size());
  ASSERT_FALSE(pieces.empty());
  for (const Bytes& p : pieces) EXPECT_GE(p.size(), 16u);  // only flush() hands over less
  streamed.flush();
  streamed.flush();  // nothing left: nothing more handed over
  Bytes joined;
  for (const Bytes& p : pieces) joined.insert(joined.end(), p.begin(), p.end());
  EXPECT_EQ(joined, whole.bytes());
  EXPECT_EQ(streamed.size(), whole.size());
}

TEST(CodecWhole, EncodeToVecAndDecodeAll) {
  const Bytes encoded = encode_to_vec(Pair{0x0201, 0x03}, [](const Pair& p, Writer& w) {
    w.write_u16(p.a);
    w.write_u8(p.b);
  });
  EXPECT_EQ(encoded, bytes({1, 2, 3}));

  auto ok = decode_all(encoded, decode_pair);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->a, 0x0201);
  EXPECT_EQ(ok->b, 0x03);

  const Bytes extra = bytes({1, 2, 3, 4});
  // decode_pair succeeds on the first three bytes; decode_all turns the unread fourth into an
  // error.
  EXPECT_EQ(decode_all(extra, decode_pair).error(), CodecError::trailing_bytes());
  EXPECT_EQ(display_codec_error(CodecError::trailing_bytes()), "trailing bytes after value");

  // A decoder failure takes precedence over leftovers.
  const Bytes truncated = bytes({1, 2});
  EXPECT_EQ(decode_all(truncated, decode_pair).error(), CodecError::unexpected_end());
  const Bytes invalid_then_more = bytes({1, 2, 0xee, 9, 9});
  EXPECT_EQ(decode_all(invalid_then_more, decode_pair).error(), CodecError::invalid_value("unknown pair kind"));
}

TEST(CodecErrors, Texts) {
  EXPECT_EQ(display_codec_error(CodecError::unexpected_end()), "unexpected end of input");
  // The length here is the largest 64-bit value, so it must be held and printed as unsigned
  // 64-bit.
  EXPECT_EQ(display_codec_error(CodecError::length_over_max(18446744073709551615u, 0)),
            "length 18446744073709551615 exceeds maximum 0");
  EXPECT_EQ(display_codec_error(CodecError::trailing_bytes()), "trailing bytes after value");
  EXPECT_EQ(display_codec_error(CodecError::invalid_value("unknown node record action")),
            "invalid value: unknown node record action");
  EXPECT_NE(CodecError::length_over_max(65, 64), CodecError::length_over_max(64, 65));
  EXPECT_NE(CodecError::invalid_value("a"), CodecError::invalid_value("b"));
  // The right-hand text sits at another address than the literal, so equality has to compare
  // characters and not pointers. The temporary string lives until the comparison is done.
  EXPECT_EQ(CodecError::invalid_value("a"), CodecError::invalid_value(std::string("a").c_str()));
}

}  // namespace
}  // namespace qnmk
