#include "qnmk/consensus/address.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <string>

#include "qnmk/common/codec.hpp"
#include "qnmk/common/hex.hpp"
#include "qnmk/consensus/bech32m.hpp"
#include "qnmk/consensus/network.hpp"

namespace qnmk {
namespace {

using Kind = AddressError::Kind;

Hash32 counting_hash() {
  Hash32 h;
  for (std::size_t i = 0; i < 32; ++i) h[i] = static_cast<std::uint8_t>(i);
  return h;
}

Kind kind_of(std::string_view prefix, std::string_view text) {
  auto r = decode_address(prefix, text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? Kind::Malformed : r.error().kind;
}

// Golden texts come from a separate Python Bech32m implementation written
// from BIP-173/BIP-350 (polymod, 8-to-5 conversion of the whole payload).
TEST(Address, KnownEncodings) {
  const std::string zero = "qnmk1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqnluwpz";
  EXPECT_EQ(encode_address("qnmk", Hash32{}), zero);
  EXPECT_EQ(zero.size(), 64u);
  EXPECT_EQ(zero.substr(5, 53), std::string(53, 'q'));
  EXPECT_EQ(decode_address("qnmk", zero), Hash32{});

  const Hash32 h = counting_hash();
  const std::pair<Network, std::string> cases[] = {
      {Network::Mainnet, "qnmk1qqqqzqsrqszsvpcgpy9qkrqdpc83qygjzv2p29shrqv35xcur50p7j5q2wu"},
      {Network::Testnet, "tqnmk1qqqqzqsrqszsvpcgpy9qkrqdpc83qygjzv2p29shrqv35xcur50p7d45ffh"},
      {Network::Regtest, "rqnmk1qqqqzqsrqszsvpcgpy9qkrqdpc83qygjzv2p29shrqv35xcur50p7vepme5"},
  };
  for (const auto& [net, text] : cases) {
    const auto prefix = network_params(net).address_prefix;
    EXPECT_EQ(encode_address(prefix, h), text);
    EXPECT_EQ(text.size(), prefix.size() + 60);
    EXPECT_EQ(decode_address(prefix, text), h);
  }
  // A separate version group followed by the 32 bytes (the segwit layout)
  // is a different, still well-formed text: it must not decode to the same hash.
  const std::string segwit_style = "qnmk1qqqqsyqcyq5rqwzqfpg9scrgwpugpzysnzs23v9ccrydpk8qarc0s6thvpm";
  auto other = decode_address("qnmk", segwit_style);
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(*other, h);
}

TEST(Address, RoundTripsAndCase) {
  Hash32 h{};
  for (int round = 0; round < 50; ++round) {
    for (std::size_t i = 0; i < 32; ++i) h[i] = static_cast<std::uint8_t>(h[i] * 31 + i * 7 + round + 1);
    auto text = encode_address("tqnmk", h);
    ASSERT_TRUE(text);
    EXPECT_EQ(decode_address("tqnmk", *text), h);
    std::string upper = *text;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(decode_address("tqnmk", upper), h);
    // The expected prefix is compared without regard to case.
    EXPECT_EQ(decode_address("TQNMK", *text), h);
  }
  std::string text = *encode_address("qnmk", counting_hash());
  std::string one_upper = text;
  one_upper[10] = static_cast<char>(std::toupper(static_cast<unsigned char>(one_upper[10])));
  ASSERT_NE(one_upper, text);
  EXPECT_EQ(kind_of("qnmk", one_upper), Kind::Malformed);
  // An upper-case prefix letter alone mixes case too.
  one_upper = text;
  one_upper[0] = 'Q';
  EXPECT_EQ(kind_of("qnmk", one_upper), Kind::Malformed);
}

TEST(Address, EveryChangedDataCharacterIsMalformed) {
  const std::string text = *encode_address("qnmk", counting_hash());
  const std::string charset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
  for (std::size_t pos = 5; pos < text.size(); ++pos) {
    for (char c : charset) {
      if (c == text[pos]) continue;
      std::string bad = text;
      bad[pos] = c;
      // Under another network's prefix too: well-formedness is checked first.
      ASSERT_EQ(kind_of("qnmk", bad), Kind::Malformed) << bad;
      ASSERT_EQ(kind_of("tqnmk", bad), Kind::Malformed) << bad;
    }
  }
}

TEST(Address, FailuresInTheirOrder) {
  const std::string mainnet = *encode_address("qnmk", counting_hash());

  auto wrong = decode_address("tqnmk", mainnet);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, Kind::WrongNetwork);
  EXPECT_EQ(display_address_error(wrong.error()), "address is for a different network (expected prefix `tqnmk`)");
  auto wrong_upper = decode_address("TQNMK", mainnet);
  ASSERT_FALSE(wrong_upper);
  EXPECT_EQ(wrong_upper.error().expected, "TQNMK");  // as the caller gave it
  EXPECT_EQ(kind_of("qnm", mainnet), Kind::WrongNetwork);  // same letters, other length

  // The same payload under a Bech32 (BIP-173) checksum.
  EXPECT_EQ(kind_of("qnmk", "qnmk1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqxrvzyq"), Kind::Malformed);
  // Payload 01 || 32 zero bytes.
  auto v1 = decode_address("qnmk", "qnmk1qyqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqfqf3z4");
  ASSERT_FALSE(v1);
  EXPECT_EQ(v1.error().kind, Kind::UnsupportedVersion);
  EXPECT_EQ(v1.error().version, 1);
  EXPECT_EQ(display_address_error(v1.error()), "unsupported address version 1");
  // 00 || 31 bytes, and no data at all besides the checksum.
  EXPECT_EQ(kind_of("qnmk", "qnmk1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqyjyu20"), Kind::WrongLength);
  EXPECT_EQ(kind_of("qnmk", "qnmk12nmssr"), Kind::WrongLength);

  // Spaces are not trimmed; separators and checksums must be there.
  EXPECT_EQ(kind_of("qnmk", " " + mainnet), Kind::Malformed);
  EXPECT_EQ(kind_of("qnmk", mainnet + " "), Kind::Malformed);
  EXPECT_EQ(kind_of("qnmk", mainnet + "\n"), Kind::Malformed);
  EXPECT_EQ(kind_of("qnmk", "qnmkqqqqqq"), Kind::Malformed);
  EXPECT_EQ(kind_of("qnmk", "qnmk1qqqqq"), Kind::Malformed);  // fewer than 6 after the separator
  EXPECT_EQ(kind_of("qnmk", ""), Kind::Malformed);
  EXPECT_EQ(kind_of("qnmk", "1qqqqqqqqq"), Kind::Malformed);  // empty prefix
  EXPECT_EQ(kind_of("qnmk", "qn\xc3\xa9k1qqqqqqqqqq"), Kind::Malformed);  // non-ASCII prefix
  EXPECT_EQ(kind_of("qnmk", mainnet.substr(0, 10) + "b" + mainnet.substr(11)), Kind::Malformed);  // 'b' is no data character

  // An invalid expected prefix is refused before the text is looked at.
  for (std::string_view prefix : {std::string_view(""), std::string_view("Qnmk"), std::string_view("q nmk"),
                                  std::string_view("qnm\x7f"), std::string_view("qn\xc3\xa9")}) {
    EXPECT_EQ(kind_of(prefix, mainnet), Kind::InvalidHrp) << prefix;
    EXPECT_EQ(kind_of(prefix, "garbage"), Kind::InvalidHrp) << prefix;
    EXPECT_EQ(encode_address(prefix, Hash32{}).error().kind, Kind::InvalidHrp) << prefix;
  }
  const std::string p83(83, 'a'), p84(84, 'a');
  EXPECT_TRUE(encode_address(p83, Hash32{}).has_value());
  EXPECT_EQ(decode_address(p83, *encode_address(p83, Hash32{})), Hash32{});
  EXPECT_EQ(encode_address(p84, Hash32{}).error().kind, Kind::InvalidHrp);
  EXPECT_EQ(kind_of(p84, mainnet), Kind::InvalidHrp);
  // "!" and "~" (33 and 126) are allowed in a prefix.
  EXPECT_EQ(decode_address("!~", *encode_address("!~", Hash32{})), Hash32{});
}

TEST(Address, PaddingBitsAreDroppedUnchecked) {
  const Hash32 h = counting_hash();
  // The one padding bit set.
  EXPECT_EQ(decode_address("qnmk", "qnmk1qqqqzqsrqszsvpcgpy9qkrqdpc83qygjzv2p29shrqv35xcur50pl0z5lnw"), h);
  // One whole extra group: 270 bits still give 33 bytes and 6 dropped bits.
  EXPECT_EQ(decode_address("qnmk", "qnmk1qqqqzqsrqszsvpcgpy9qkrqdpc83qygjzv2p29shrqv35xcur50p7lke6n3d"), h);
  // Two extra groups give 34 bytes.
  EXPECT_EQ(kind_of("qnmk", "qnmk1qqqqzqsrqszsvpcgpy9qkrqdpc83qygjzv2p29shrqv35xcur50p7ll5fp20h"), Kind::WrongLength);
}

TEST(Address, LengthLimitIs1023) {
  // Well-formed Bech32m texts of 1023 and 1024 characters with payloads of zeros.
  const std::string ok = bech32m::encode("qnmk", std::vector<std::uint8_t>(1023 - 4 - 1 - 6, 0));
  const std::string too_long = bech32m::encode("qnmk", std::vector<std::uint8_t>(1024 - 4 - 1 - 6, 0));
  ASSERT_EQ(ok.size(), 1023u);
  ASSERT_EQ(too_long.size(), 1024u);
  EXPECT_EQ(kind_of("qnmk", ok), Kind::WrongLength);  // past the checksum, the payload is too long
  EXPECT_EQ(kind_of("qnmk", too_long), Kind::Malformed);
}

TEST(Address, Bip350Vectors) {
  std::ifstream f(std::string(QNMK_VECTOR_DIR) + "/bip350_bech32m.json");
  const auto doc = nlohmann::json::parse(f);
  int valid = 0, invalid = 0, segwit = 0;
  for (const auto& v : doc["vectors"]) {
    const std::string category = v["category"];
    std::string text;
    if (v.contains("string_hex")) {
      const Bytes raw = *hex_decode(v["string_hex"].get<std::string>());
      text.assign(raw.begin(), raw.end());
    } else {
      text = v["string"].get<std::string>();
    }
    const std::size_t sep = text.rfind('1');
    std::string own = sep == std::string::npos ? "" : text.substr(0, sep);
    // Strings whose own prefix breaks the rules are decoded under a valid
    // one, which shows that their malformation wins over the network.
    if (!bech32m::valid_prefix(own)) own = "a";
    auto r = decode_address(own, text);
    ASSERT_FALSE(r.has_value()) << text;
    const Kind k = r.error().kind;
    if (category == "valid_bech32m") {
      // Past the checksum and the prefix; only the payload rules refuse them.
      EXPECT_TRUE(k == Kind::WrongLength || k == Kind::UnsupportedVersion) << text;
      ++valid;
    } else if (category == "invalid_bech32m") {
      EXPECT_EQ(k, Kind::Malformed) << text << " (" << v["reason"] << ")";
      ++invalid;
    } else {
      // Segwit addresses: version 0 ones and a few broken ones carry a
      // Bech32 checksum (or bad characters, or mixed case) and are malformed
      // here; the others are well-formed Bech32m texts.
      static const std::set<std::string> malformed_reasons{
          "Invalid checksum (Bech32 instead of Bech32m)", "Invalid character in checksum", "Mixed case",
          "Invalid program length for witness version 0 (per BIP141)", "Empty data section"};
      const bool bech32_checksum =
          category == "valid_segwit_address" ? (text[sep + 1] == 'q' || text[sep + 1] == 'Q')
                                             : malformed_reasons.contains(v["reason"].get<std::string>());
      if (bech32_checksum) {
        EXPECT_EQ(k, Kind::Malformed) << text;
      } else {
        EXPECT_NE(k, Kind::Malformed) << text;
      }
      ++segwit;
    }
  }
  EXPECT_EQ(valid, 7);
  EXPECT_EQ(invalid, 14);
  EXPECT_EQ(segwit, 23);
}

TEST(Address, ErrorTexts) {
  EXPECT_EQ(display_address_error({Kind::Malformed, {}, 0}), "not a valid Quenmark address (bad characters or checksum)");
  EXPECT_EQ(display_address_error({Kind::WrongNetwork, "rqnmk", 0}),
            "address is for a different network (expected prefix `rqnmk`)");
  EXPECT_EQ(display_address_error({Kind::UnsupportedVersion, {}, 255}), "unsupported address version 255");
  EXPECT_EQ(display_address_error({Kind::WrongLength, {}, 0}), "address payload has the wrong length");
  EXPECT_EQ(display_address_error({Kind::InvalidHrp, {}, 0}), "invalid network prefix");
}

}  // namespace
}  // namespace qnmk
