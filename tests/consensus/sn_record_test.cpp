/*
 * Checks the byte layout, decoding errors and signing digest of node records. A sample record with
 * distinctive bytes is encoded by the library and compared with a body built by hand, which also
 * feeds the reference digest preimage. Decoding goes through a whole-input helper, except where
 * two records share one reader. The digest tests then show that each field but the signature
 * changes the hash, along with the network magic and the anchor coin.
 */
#include "qnmk/consensus/sn_record.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "consensus/reference_hash.hpp"
#include "qnmk/common/hex.hpp"
#include "qnmk/consensus/network.hpp"

namespace qnmk {
namespace {

using testref::Buf;

// Fills fields with differing byte patterns so that a swapped field or reversed byte order changes
// the encoding. Names repeat the alphabet after 26 letters, so a 64-byte name ends in 'l' (63 % 26
// = 11). The length isn't capped here, because some tests need a name of 65.
SnRecord sample_record(std::size_t name_len = 5) {
  SnRecord r;
  r.action = SnRecordAction::Update;
  for (std::size_t i = 0; i < 33; ++i) r.node_key[i] = static_cast<std::uint8_t>(0x40 + i);
  // Replaces the 0x40 from the loop with a compressed-key prefix, so the key has the usual form
  // even though the bytes after it are only a pattern.
  r.node_key[0] = 0x02;
  r.seq = 0x04030201;
  r.expiry_height = 0x0d0c0b0a;
  for (std::size_t i = 0; i < 32; ++i) r.reward_lock[i] = static_cast<std::uint8_t>(0xa0 + i);
  r.commission = 0x1234;
  r.services = 0xa1b2c3d4;
  for (std::size_t i = 0; i < name_len; ++i) r.name.push_back(static_cast<std::uint8_t>('a' + i % 26));
  for (std::size_t i = 0; i < 64; ++i) r.signature[i] = static_cast<std::uint8_t>(0xc0 ^ i);
  return r;
}

// The body written out field by field at the offsets the chain uses.
Buf reference_body(const SnRecord& r) {
  // Integers are split with shifts, not copied from memory, so the expected bytes are
  // little-endian on any host. The trailing numbers are the offsets at which each field starts;
  // only the name, placed last, has a variable length.
  Buf b;
  b.push_back(static_cast<std::uint8_t>(r.action));                         // 0
  b.insert(b.end(), r.node_key.begin(), r.node_key.end());                  // 1
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(r.seq >> (8 * i)));            // 34
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(r.expiry_height >> (8 * i)));  // 38
  b.insert(b.end(), r.reward_lock.begin(), r.reward_lock.end());            // 42
  b.push_back(static_cast<std::uint8_t>(r.commission));                     // 74
  b.push_back(static_cast<std::uint8_t>(r.commission >> 8));
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(r.services >> (8 * i)));  // 76
  // The name is preceded by its length as four bytes, even though the decoder accepts at most 64.
  const auto n = static_cast<std::uint32_t>(r.name.size());
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(n >> (8 * i)));  // 80
  b.insert(b.end(), r.name.begin(), r.name.end());                          // 84
  return b;
}

// The body stops after the name. The wire form is the same body followed by the 64-byte signature.
Bytes body_of(const SnRecord& r) { return encode_to_vec(r, encode_sn_record_body); }
Bytes wire_of(const SnRecord& r) { return encode_to_vec(r, encode_sn_record); }

// Succeeds only if the record uses up the whole input; a leftover byte becomes a trailing-bytes
// error. Use decode_sn_record directly when more data may follow.
CodecResult<SnRecord> decode_whole(const Bytes& bytes) { return decode_all(bytes, decode_sn_record); }

TEST(SnRecordEncoding, BodyLayoutAtFixedOffsets) {
  const SnRecord r = sample_record();
  const Bytes body = body_of(r);
  EXPECT_EQ(body, reference_body(r));
  // The fixed part is 1 + 33 + 4 + 4 + 32 + 2 + 4 + 4 = 84 bytes, the last four being the name
  // length.
  ASSERT_EQ(body.size(), 84u + 5);
  EXPECT_EQ(body[0], 1);
  EXPECT_EQ(hex_encode(ByteView(body).subspan(34, 4)), "01020304");
  EXPECT_EQ(hex_encode(ByteView(body).subspan(74, 2)), "3412");
  EXPECT_EQ(hex_encode(ByteView(body).subspan(76, 4)), "d4c3b2a1");
  EXPECT_EQ(hex_encode(ByteView(body).subspan(80, 4)), "05000000");
  EXPECT_EQ(std::string(body.begin() + 84, body.end()), "abcde");

  const Bytes wire = wire_of(r);
  ASSERT_EQ(wire.size(), 148u + 5);
  EXPECT_TRUE(std::equal(body.begin(), body.end(), wire.begin()));
  // The signature follows the name directly, so its offset moves with the name: 84 + 5 = 89 here.
  EXPECT_TRUE(std::equal(r.signature.begin(), r.signature.end(), wire.begin() + 89));
}

TEST(SnRecordEncoding, EmptyNameIs84ByteBodyEndingInFourZeros) {
  SnRecord r = sample_record(0);
  const Bytes body = body_of(r);
  ASSERT_EQ(body.size(), 84u);
  EXPECT_EQ(hex_encode(ByteView(body).subspan(80)), "00000000");
  EXPECT_EQ(hex_encode(ByteView(body).subspan(76, 4)), "d4c3b2a1");  // services sit just before
  // The shortest possible record: an 84-byte body and a 64-byte signature.
  EXPECT_EQ(wire_of(r).size(), 148u);
  EXPECT_EQ(decode_whole(wire_of(r)), r);
}

TEST(SnRecordEncoding, RoundTripsEveryActionAndLongestName) {
  for (auto action : {SnRecordAction::Register, SnRecordAction::Update, SnRecordAction::Retire}) {
    // Both ends of the accepted range and their neighbours; 64 is the longest name the decoder
    // takes.
    for (std::size_t n : {0u, 1u, 63u, 64u}) {
      SnRecord r = sample_record(n);
      r.action = action;
      const Bytes wire = wire_of(r);
      EXPECT_EQ(wire.size(), 148 + n);
      EXPECT_EQ(decode_whole(wire), r) << static_cast<int>(action) << " " << n;
    }
  }
  EXPECT_EQ(wire_of(sample_record(64)).size(), 212u);
}

// The encoder doesn't enforce the 64-byte limit, so a record can be encoded and still be refused
// on decoding. Code that builds records has to check the name length itself.
TEST(SnRecordEncoding, EncoderWritesLongNamesAsGiven) {
  const SnRecord r = sample_record(65);
  EXPECT_EQ(body_of(r).size(), 84u + 65);
  EXPECT_EQ(body_of(r), reference_body(r));
}

TEST(SnRecordDecoding, FailuresInWireOrder) {
  const Bytes good = wire_of(sample_record(5));
  struct Case {
    std::string name;
    Bytes input;
    CodecError want;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, CodecError::unexpected_end()});
  // The action is judged as soon as it is read. If the decoder read the remaining fields first,
  // this one-byte input would report an unexpected end instead.
  cases.push_back({"action 3 alone", {3}, CodecError::invalid_value("unknown node record action")});
  {
    Bytes b = good;
    b[0] = 0xff;
    cases.push_back({"action 255 with a full record", b, CodecError::invalid_value("unknown node record action")});
  }
  {
    // A name length of 65 followed by 65 bytes and a signature.
    SnRecord r = sample_record(65);
    const Bytes wire = wire_of(r);
    cases.push_back({"name of 65", wire, CodecError::length_over_max(65, 64)});
    // Keeps the fixed fields and the length 65 but no name bytes. The length must be compared with
    // the maximum before the name is read, or this would be reported as an unexpected end.
    Bytes cut(wire.begin(), wire.begin() + 84);
    cases.push_back({"name length 65, nothing after", cut, CodecError::length_over_max(65, 64)});
  }
  {
    Bytes b(good.begin(), good.begin() + 84 + 3);  // two name bytes missing
    cases.push_back({"name cut short", b, CodecError::unexpected_end()});
  }
  {
    Bytes b = good;
    b.push_back(0);
    cases.push_back({"one byte more", b, CodecError::trailing_bytes()});
  }
  // Every proper prefix of a good record runs out somewhere.
  for (std::size_t len = 1; len < good.size(); ++len) {
    // The good record is 153 bytes, so this covers lengths 1 to 152, the last missing one
    // signature byte. Length 0 is the "empty" case above.
    cases.push_back({"prefix " + std::to_string(len), Bytes(good.begin(), good.begin() + len),
                     CodecError::unexpected_end()});
  }
  for (const Case& c : cases) {
    auto got = decode_whole(c.input);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error(), c.want) << c.name << ": " << display_codec_error(got.error());
  }
  EXPECT_EQ(display_codec_error(decode_whole(Bytes{3}).error()), "invalid value: unknown node record action");
}

TEST(SnRecordDecoding, ReaderStopsAfterOneRecord) {
  Bytes two = wire_of(sample_record(3));
  const Bytes second = wire_of(sample_record(0));
  two.insert(two.end(), second.begin(), second.end());
  // A single reader passes over both records, 151 and then 148 bytes. Each decode must leave it
  // exactly at the end of its record, or the second one would start at the wrong byte.
  Reader r(two);
  EXPECT_EQ(decode_sn_record(r), sample_record(3));
  EXPECT_EQ(decode_sn_record(r), sample_record(0));
  EXPECT_EQ(r.remaining(), 0u);
}

// Decoding takes any 33 bytes as the node key. A record that decodes is therefore no proof of a
// usable key, and callers must validate it separately.
TEST(SnRecordDecoding, KeyIsNotCheckedToBeAPoint) {
  SnRecord r = sample_record();
  r.node_key.fill(0xff);
  EXPECT_EQ(decode_whole(wire_of(r)), r);
}

// Network magic, anchor txid, little-endian output index, then the body without its signature: 4 +
// 32 + 4 + 84 = 124 bytes plus the name.
Buf reference_preimage(const std::array<std::uint8_t, 4>& magic, const OutPoint& anchor, const SnRecord& r) {
  Buf pre(magic.begin(), magic.end());
  pre.insert(pre.end(), anchor.txid.begin(), anchor.txid.end());
  for (int i = 0; i < 4; ++i) pre.push_back(static_cast<std::uint8_t>(anchor.vout >> (8 * i)));
  const Buf body = reference_body(r);
  pre.insert(pre.end(), body.begin(), body.end());
  return pre;
}

TEST(SnRecordDigest, MatchesIndependentTaggedHash) {
  OutPoint anchor;
  // Multiples of 7 up to 217 fit in a byte without wrapping, so all 32 bytes differ and a reversed
  // txid would be noticed.
  for (std::size_t i = 0; i < 32; ++i) anchor.txid[i] = static_cast<std::uint8_t>(i * 7);
  anchor.vout = 0x01020304;
  for (Network n : {Network::Mainnet, Network::Testnet, Network::Regtest}) {
    const auto& magic = network_params(n).magic;
    for (std::size_t len : {0u, 64u}) {
      const SnRecord r = sample_record(len);
      const Buf pre = reference_preimage(magic, anchor, r);
      EXPECT_EQ(pre.size(), 124 + len);
      EXPECT_EQ(sn_record_digest(magic, anchor, r), testref::tagged("QNMK/sn-record/v1", pre));
    }
  }
  EXPECT_EQ(std::string(network_params(Network::Mainnet).magic.begin(), network_params(Network::Mainnet).magic.end()),
            "QNMM");
}

TEST(SnRecordDigest, BindsEverythingButTheSignature) {
  const auto& magic = network_params(Network::Regtest).magic;
  OutPoint anchor;
  anchor.txid.fill(0x11);
  anchor.vout = 1;
  const SnRecord base = sample_record();
  const Hash32 d = sn_record_digest(magic, anchor, base);

  // The signature has to stay outside the digest, since it can only be made once the digest is
  // known.
  SnRecord signed_other = base;
  signed_other.signature.fill(0);
  EXPECT_EQ(sn_record_digest(magic, anchor, signed_other), d);

  OutPoint other_vout = anchor;
  other_vout.vout = 2;
  EXPECT_NE(sn_record_digest(magic, other_vout, base), d);
  OutPoint other_txid = anchor;
  other_txid.txid[31] ^= 1;
  EXPECT_NE(sn_record_digest(magic, other_txid, base), d);
  EXPECT_NE(sn_record_digest(network_params(Network::Testnet).magic, anchor, base), d);

  // One edit per body field. The name gets two, one changing a byte at the same length and one
  // changing the length.
  const std::vector<std::function<void(SnRecord&)>> changes = {
      [](SnRecord& r) { r.action = SnRecordAction::Retire; },
      [](SnRecord& r) { r.node_key[32] ^= 1; },
      [](SnRecord& r) { r.seq += 1; },
      [](SnRecord& r) { r.expiry_height += 1; },
      [](SnRecord& r) { r.reward_lock[0] ^= 1; },
      [](SnRecord& r) { r.commission += 1; },
      [](SnRecord& r) { r.services ^= 0x80000000u; },
      [](SnRecord& r) { r.name.back() ^= 1; },
      [](SnRecord& r) { r.name.push_back('z'); },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    // Starts from a fresh copy each time, so a difference can only come from the current edit.
    SnRecord r = base;
    changes[i](r);
    EXPECT_NE(sn_record_digest(magic, anchor, r), d) << "change " << i;
  }
}

}  // namespace
}  // namespace qnmk
