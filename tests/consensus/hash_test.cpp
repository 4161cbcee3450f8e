/*
 * Checks SHA-256, its double and tagged forms, and the hex text of a 32-byte hash. The hashes are
 * compared with published vectors and with libsodium and libsecp256k1, so agreement does not rest
 * on a single implementation. The text tests then fix the byte order in both directions and the
 * strict input that parsing demands.
 */
#include "qnmk/consensus/hash.hpp"

#include <gtest/gtest.h>
#include <secp256k1.h>
#include <sodium.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qnmk/common/hex.hpp"
#include "qnmk/consensus/tags.hpp"

namespace qnmk {
namespace {

std::vector<std::uint8_t> from_hex(std::string_view text) { return hex_decode(text).value(); }

// The span only borrows the characters, so it must not outlive the text behind them.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// SHA-256 from libsodium: a second implementation beside the OpenSSL one the
// library uses.
Hash32 sodium_sha256(std::span<const std::uint8_t> data) {
  Hash32 out{};
  crypto_hash_sha256(out.data(), data.data(), data.size());
  return out;
}

TEST(Sha256, NistVectors) {
  std::ifstream in(std::string(QNMK_VECTOR_DIR) + "/sha256.json");
  ASSERT_TRUE(in.good());
  const auto doc = nlohmann::json::parse(in);
  std::size_t count = 0;
  for (const auto& v : doc.at("vectors")) {
    const auto unit = from_hex(v.at("message").get<std::string>());
    // Long messages are stored as a short unit and a repeat count. The length check after the loop
    // catches a wrongly expanded message before its digest is compared.
    const std::size_t repeat = v.at("repeat").get<std::size_t>();
    std::vector<std::uint8_t> message;
    message.reserve(unit.size() * repeat);
    for (std::size_t i = 0; i < repeat; ++i) message.insert(message.end(), unit.begin(), unit.end());
    ASSERT_EQ(message.size(), v.at("message_length_bytes").get<std::size_t>());
    const std::string digest = v.at("digest").get<std::string>();
    EXPECT_EQ(display_hash32(sha256(message)), digest) << v.at("name");

    // The incremental form over uneven chunks gives the same.
    Sha256 h;
    // Pieces of 1, 4, 13, 40, 121 and so on bytes end at 1, 5, 18, 58 and 179, so updates begin in
    // the middle of a 64-byte block and also run across several. The last piece is cut to what is
    // left, and an empty message goes straight to finish().
    std::size_t pos = 0, step = 1;
    while (pos < message.size()) {
      const std::size_t n = std::min(step, message.size() - pos);
      h.update(std::span<const std::uint8_t>(message).subspan(pos, n));
      pos += n;
      step = step * 3 + 1;
    }
    EXPECT_EQ(display_hash32(h.finish()), digest) << v.at("name");
    ++count;
  }
  // Without the count, a file with no vectors would pass, as the loop would check nothing.
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(display_hash32(sha256(std::string_view("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256d, IsSha256Twice) {
  const Hash32 once = sodium_sha256({});
  EXPECT_EQ(sha256d({}), sodium_sha256(once));
  EXPECT_EQ(display_hash32(sha256d({})), "5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456");
  // These 64 digits are 32 bytes, which is enough to compare single and double hashing.
  const auto header = from_hex("0100000000000000000000000000000000000000000000000000000000000000");
  EXPECT_EQ(sha256d(header), sodium_sha256(sodium_sha256(header)));
  EXPECT_NE(sha256d(header), sha256(header));
}

// libsecp256k1's BIP-340 tagged hash is an independent implementation of the
// same construction.
Hash32 secp_tagged(std::string_view tag, std::span<const std::uint8_t> data) {
  // Created once and kept for the whole run. Tagged hashing needs neither signing nor
  // verification, so a context without flags will do.
  static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  Hash32 out{};
  const unsigned char none = 0;  // it refuses null pointers, even for no bytes
  const unsigned char* tag_ptr = tag.empty() ? &none : reinterpret_cast<const unsigned char*>(tag.data());
  const unsigned char* data_ptr = data.empty() ? &none : data.data();
  EXPECT_EQ(secp256k1_tagged_sha256(ctx, out.data(), tag_ptr, tag.size(), data_ptr, data.size()), 1);
  return out;
}

TEST(TaggedHash, MatchesLibsecp256k1) {
  const std::string_view tags[] = {
      tags::LOCK,          tags::TXID,        tags::WTXID,       tags::SIGHASH,    tags::SN_RECORD,
      tags::MERKLE_LEAF,   tags::MERKLE_NODE, tags::SN_REGISTRY, tags::SN_NODE,    tags::SN_NODES,
      tags::FILTER,        tags::FFG_STATE,   tags::BLOCK_ID,    tags::STAKE_ROOT, "",
      "BIP0340/challenge",
  };
  std::vector<std::uint8_t> data;
  // The two tag digests fill exactly one 64-byte block, so the data starts on a block boundary.
  // SHA-256 padding needs at least 9 bytes: 55 is the longest data that still fits one block, 56
  // spills into another, and 119 and 120 repeat this a block later.
  for (std::size_t len : {0u, 1u, 31u, 55u, 56u, 64u, 119u, 120u, 1000u}) {
    data.resize(len);
    // The length enters the pattern, so a shorter input is not just a prefix of a longer one.
    for (std::size_t i = 0; i < len; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + len);
    for (std::string_view tag : tags) EXPECT_EQ(tagged_hash(tag, data), secp_tagged(tag, data)) << tag << " " << len;
  }
}

TEST(TaggedHash, Construction) {
  // Over empty data: SHA-256 of SHA-256(tag) || SHA-256(tag).
  const Hash32 t = sodium_sha256(as_bytes("QNMK/txid/v1"));
  // This 64-byte prefix is the whole preimage for empty data; the message byte 0x42 is appended
  // after it for the second comparison.
  std::vector<std::uint8_t> pre(t.begin(), t.end());
  pre.insert(pre.end(), t.begin(), t.end());
  EXPECT_EQ(tagged_hash("QNMK/txid/v1", {}), sodium_sha256(pre));
  pre.push_back(0x42);
  const std::uint8_t one[] = {0x42};
  EXPECT_EQ(tagged_hash("QNMK/txid/v1", one), sodium_sha256(pre));

  // The tag separates domains.
  const auto data = from_hex("00112233");
  EXPECT_NE(tagged_hash(tags::TXID, data), tagged_hash(tags::WTXID, data));
  EXPECT_NE(tagged_hash(tags::TXID, data), sha256(data));
}

TEST(Hash32Text, Display) {
  EXPECT_EQ(display_hash32(Hash32{}), std::string(64, '0'));
  Hash32 h{};
  for (std::size_t i = 0; i < 32; ++i) h[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(display_hash32(h), "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  h[0] = 0xab;
  h[31] = 0xf0;
  // Byte 0 is printed first and byte 31 last: ab is followed by 01 from byte 1, and f0 is preceded
  // by 1e from byte 30.
  EXPECT_TRUE(display_hash32(h).starts_with("ab01"));
  EXPECT_TRUE(display_hash32(h).ends_with("1ef0"));
}

TEST(Hash32Text, FromHex) {
  Hash32 h{};
  // Runs from 0xf0 down to 0xf0 - 217 = 0x17 without wrapping. The result contains hex letters,
  // which the upper-case and mixed-case checks need.
  for (std::size_t i = 0; i < 32; ++i) h[i] = static_cast<std::uint8_t>(0xf0 - 7 * i);
  const std::string text = display_hash32(h);
  EXPECT_EQ(hash32_from_hex(text), h);
  std::string upper = text;
  // toupper is undefined for negative values other than EOF, so the character is made unsigned
  // first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(hash32_from_hex(upper), h);
  std::string mixed = text;
  // Only the first digit of each pair is raised, so 0xdb is read from "Db", with both cases in one
  // byte.
  for (std::size_t i = 0; i < mixed.size(); i += 2) mixed[i] = upper[i];
  EXPECT_EQ(hash32_from_hex(mixed), h);
  // Byte 0 is the first pair of digits: never reversed.
  EXPECT_EQ((*hash32_from_hex("01" + std::string(62, '0')))[0], 0x01);
  EXPECT_EQ((*hash32_from_hex(std::string(62, '0') + "01"))[31], 0x01);

  // Many of these keep the length at 64, so a length check alone would not refuse them. Spaces,
  // signs and "0x" are included because number parsers such as strtoul accept them. The zero byte
  // is made with std::string(1, '\0') because a plain "\0" literal would append nothing.
  const std::string refused[] = {
      "",
      text.substr(0, 63),
      text + "0",
      "0x" + text.substr(2),
      "0x" + text,
      " " + text.substr(1),
      text.substr(0, 63) + " ",
      " " + text,
      text + "\n",
      "+" + text.substr(1),
      "-" + text.substr(1),
      text.substr(0, 10) + "g" + text.substr(11),
      text.substr(0, 62) + "\xc3\xa9",
      std::string(64, 'G'),
      text.substr(0, 20) + std::string(1, '\0') + text.substr(21),
  };
  for (const auto& r : refused) EXPECT_EQ(hash32_from_hex(r), std::nullopt) << r;
}

}  // namespace
}  // namespace qnmk
