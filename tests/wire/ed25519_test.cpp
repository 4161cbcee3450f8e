// The Ed25519 wrapper against RFC 8032 and the strict verification rule.
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "qnmk/common/ed25519.hpp"
#include "qnmk/common/hex.hpp"

namespace qnmk {
namespace {

std::vector<std::uint8_t> unhex(const std::string& s) { return hex_decode(s).value(); }

template <std::size_t N>
std::array<std::uint8_t, N> unhex_array(const std::string& s) {
  auto v = unhex(s);
  EXPECT_EQ(v.size(), N);
  std::array<std::uint8_t, N> out{};
  std::copy_n(v.begin(), N, out.begin());
  return out;
}

// Every published vector gives its public key and signature; the first
// three are also verified, and refused for a changed message.
TEST(Ed25519, Rfc8032Vectors) {
  std::ifstream in(std::string(QNMK_VECTOR_DIR) + "/rfc8032_ed25519.json");
  ASSERT_TRUE(in) << "vector file missing";
  const auto doc = nlohmann::json::parse(in);
  std::size_t n = 0;
  int seen = 0;
  for (const auto& v : doc["vectors"]) {
    ++n;
    const std::string name = v["name"];
    SCOPED_TRACE(name);
    const auto seed = unhex_array<32>(v["secret_key"]);
    const auto message = unhex(v["message"]);
    const auto key = Ed25519SigningKey::from_seed(seed);
    EXPECT_EQ(hex_encode(key.public_key()), v["public_key"].get<std::string>());
    EXPECT_EQ(hex_encode(key.sign(message)), v["signature"].get<std::string>());
    if (name != "TEST 1" && name != "TEST 2" && name != "TEST 3") continue;
    ++seen;
    const auto expected_sig = unhex_array<64>(v["signature"]);
    EXPECT_TRUE(std::equal(seed.begin(), seed.end(), key.seed().begin()));
    const auto sig = key.sign(message);
    EXPECT_EQ(sig, expected_sig);
    EXPECT_TRUE(ed25519_verify(key.public_key(), message, sig));
    auto other = message;
    other.push_back(0);
    EXPECT_FALSE(ed25519_verify(key.public_key(), other, sig));
  }
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(n, 5u);
}

// The group order L, little-endian.
constexpr std::array<std::uint8_t, 32> kOrder{0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                              0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

TEST(Ed25519, RefusesSPlusTheOrder) {
  // [S + L]B = [S]B, so only the check S < L refuses this malleated form.
  const auto key = Ed25519SigningKey::from_seed(unhex_array<32>(std::string(64, '4')));
  const std::vector<std::uint8_t> message{'h', 'i'};
  auto sig = key.sign(message);
  ASSERT_TRUE(ed25519_verify(key.public_key(), message, sig));
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = sig[32 + i] + kOrder[i] + carry;
    sig[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  ASSERT_EQ(carry, 0u);
  EXPECT_FALSE(ed25519_verify(key.public_key(), message, sig));
}

TEST(Ed25519, RefusesSmallOrderKeyAndR) {
  ASSERT_GE(sodium_init(), 0);
  // With the identity as the key, [k]A vanishes and R = [S]B satisfies the
  // equation for every message: S = 1 and R = B is such a forgery.
  std::array<std::uint8_t, 32> one{};
  one[0] = 1;
  std::array<std::uint8_t, 32> base{};
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(base.data(), one.data()), 0);
  EXPECT_EQ(hex_encode(base), "5866666666666666666666666666666666666666666666666666666666666666");
  Ed25519PublicKey identity{};
  identity[0] = 1;
  Ed25519Signature forged{};
  std::copy(base.begin(), base.end(), forged.begin());
  std::copy(one.begin(), one.end(), forged.begin() + 32);
  const std::vector<std::uint8_t> message{'a', 'n', 'y'};
  EXPECT_FALSE(ed25519_verify(identity, message, forged));

  // A small-order R (the identity) under a real key, made to satisfy the
  // equation: with R = identity, [S]B = [k]A holds for S = k * a, where a is
  // the key's secret scalar and k = SHA-512(R || A || M) mod L. Only the
  // small-order rule for R refuses it.
  const auto seed = unhex_array<32>(std::string(64, '7'));
  const auto key = Ed25519SigningKey::from_seed(seed);
  const auto& pk = key.public_key();
  std::array<std::uint8_t, 64> expanded{};
  crypto_hash_sha512(expanded.data(), seed.data(), seed.size());
  std::array<std::uint8_t, 64> wide_a{};
  std::copy_n(expanded.begin(), 32, wide_a.begin());
  wide_a[0] &= 248;
  wide_a[31] &= 127;
  wide_a[31] |= 64;
  std::array<std::uint8_t, 32> a{};
  crypto_core_ed25519_scalar_reduce(a.data(), wide_a.data());
  Ed25519Signature small_r{};
  small_r[0] = 1;
  crypto_hash_sha512_state h;
  crypto_hash_sha512_init(&h);
  crypto_hash_sha512_update(&h, small_r.data(), 32);
  crypto_hash_sha512_update(&h, pk.data(), pk.size());
  crypto_hash_sha512_update(&h, message.data(), message.size());
  std::array<std::uint8_t, 64> wide_k{};
  crypto_hash_sha512_final(&h, wide_k.data());
  std::array<std::uint8_t, 32> k{};
  crypto_core_ed25519_scalar_reduce(k.data(), wide_k.data());
  crypto_core_ed25519_scalar_mul(small_r.data() + 32, k.data(), a.data());
  // The cofactorless equation holds: [S]B equals [k]A (R adds nothing).
  std::array<std::uint8_t, 32> sb{}, ka{};
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(sb.data(), small_r.data() + 32), 0);
  ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(ka.data(), k.data(), pk.data()), 0);
  ASSERT_EQ(sb, ka);
  EXPECT_FALSE(ed25519_verify(pk, message, small_r));
  sodium_memzero(expanded.data(), expanded.size());
  sodium_memzero(wide_a.data(), wide_a.size());
  sodium_memzero(a.data(), a.size());

  // A key that is not a point at all (y = 2 has no x on the curve).
  Ed25519PublicKey not_a_point{};
  not_a_point[0] = 2;
  EXPECT_EQ(crypto_core_ed25519_is_valid_point(not_a_point.data()), 0);
  EXPECT_FALSE(ed25519_verify(not_a_point, message, key.sign(message)));
}

}  // namespace
}  // namespace qnmk
