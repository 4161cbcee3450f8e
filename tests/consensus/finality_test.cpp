/*
 * Checks the digests that finality messages sign and the BLS keys and signatures made over such
 * 32-byte digests. Expected digests are rebuilt from magic, genesis id, a 32-bit number and the
 * payload, and are also compared with pinned hex. Signing is compared with vectors read from a
 * JSON file, then verified through blst directly, so that the signing code is not its own judge.
 * The digest tests and the BLS tests share no state; the hex and scalar helpers turn text into the
 * forms the calls need.
 */
#include "qnmk/consensus/finality.hpp"

#include <blst.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "consensus/reference_hash.hpp"
#include "qnmk/common/hex.hpp"

namespace qnmk {
namespace {

using namespace testref;

// The genesis ids pinned in genesis_test.cpp, where they are checked
// against headers assembled byte by byte.
const char* genesis_id_hex(Network n) {
  // A switch without a default lets the compiler warn when an enumerator has no id here.
  switch (n) {
    case Network::Mainnet: return "b3cde9cd19f96a4b640cfc61ad3c2c69c70f114cfc087d67e89a7676c066296f";
    case Network::Testnet: return "99ec36232e19cbb83e629d65741e07143354abad41533518a7198a67aaa7bc55";
    case Network::Regtest: return "fd0c86b68ddfe0640d0f716bc64b13d9ce240a51060c3e7f6ddda4a212e322a6";
  }
  return "";
}

Buf unhex(const std::string& text) { return hex_decode(text).value(); }

// Bytes 0 to 47 in order, so a reversed or shifted key shows up in the payload. It serves as
// payload bytes only and is not decoded as a curve point.
BlsPublicKey sample_key() {
  BlsPublicKey k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i);
  return k;
}

TEST(FfgDigestTest, DepositPayloadLayout) {
  Hash32 first{}, second{};
  first.fill(0xaa);
  second.fill(0xbb);
  const DepositPayload p = deposit_payload(sample_key(), first, second, 0x0102030405060708ULL);
  // Key, two hashes and the little-endian amount take 48 + 32 + 32 + 8 = 120 bytes.
  EXPECT_EQ(Buf(p.begin(), p.end()), cat({sample_key(), first, second, le64(0x0102030405060708ULL)}));
  // Exchanging the two hashes must change the payload, so their positions carry meaning.
  EXPECT_NE(deposit_payload(sample_key(), second, first, 1), deposit_payload(sample_key(), first, second, 1));
}

TEST(FfgDigestTest, NetworkDigestsBindMagicGenesisAndDomain) {
  Hash32 lock{};
  lock.fill(0xaa);
  const DepositPayload payload = deposit_payload(sample_key(), lock, lock, 1000000000);
  const char* pinned[] = {"90b65502b80113b53a44c10eeed7cc1f0243a6b80e7a039a3a4bb183c101d323",
                          "9f91c11ba5688fd388576290084b79f67b91963cf89506bd1387f621aa5be88d",
                          "f037d271cba1da099fc67794a85dd8e8a77231b09329d145bc7ad2cd759aea91"};
  const char* magics[] = {"QNMM", "QNMT", "QNMR"};
  for (int i = 0; i < 3; ++i) {
    // The index is cast to the enum, so the pinned digests and magics must stay in the order of
    // the Network values 0, 1 and 2.
    const auto n = static_cast<Network>(i);
    SCOPED_TRACE(magics[i]);
    const Hash32 digest = network_ffg_digest(network_params(n), DEPOSIT_MESSAGE, payload);
    const Buf magic(magics[i], magics[i] + 4);
    const Buf pre = cat({magic, unhex(genesis_id_hex(n)), le32(1), payload});
    // Magic 4, genesis id 32, number 4 and payload 120 make 160 bytes.
    ASSERT_EQ(pre.size(), 160u);
    EXPECT_EQ(digest, tagged("QNMK/ffg/deposit", pre));
    EXPECT_EQ(hex(digest), pinned[i]);
  }
}

TEST(FfgDigestTest, NameAndPayloadShapes) {
  const std::array<std::uint8_t, 4> magic{'Q', 'N', 'M', 'T'};
  Hash32 id{};
  id.fill(0x42);
  const Buf pre = cat({Buf{'Q', 'N', 'M', 'T'}, id, le32(0x01020304)});
  // The name is appended to "QNMK/ffg/" to form the tag. With an empty name the bare prefix is the
  // tag, and an empty payload leaves only the 4 + 32 + 4 fixed bytes.
  EXPECT_EQ(ffg_digest("", magic, id, 0x01020304, {}), tagged("QNMK/ffg/", pre));  // 40-byte preimage
  EXPECT_EQ(ffg_digest("vote", magic, id, 0x01020304, Buf{9}), tagged("QNMK/ffg/vote", cat({pre, Buf{9}})));
}

struct Vector {
  // The secret is big-endian. public_key stays empty when the vector gives none, and SignVectors
  // then skips the key comparison.
  Buf secret, message, signature, public_key;
};

std::vector<Vector> load_sign_vectors() {
  std::ifstream in(std::string(QNMK_VECTOR_DIR) + "/bls_sign_pop.json");
  // ASSERT_TRUE would not compile in a function that returns a value. If the file is missing, the
  // parse below throws, so the test still fails.
  EXPECT_TRUE(in) << "missing bls_sign_pop.json";
  const auto doc = nlohmann::json::parse(in);
  std::vector<Vector> out;
  for (const auto& v : doc["vectors"]) {
    // The zero key's case expects a refusal. Finality keys are never zero
    // (EIP-2333 derivation never yields 0, and short seeds are refused
    // before it), so signing has no failure to report.
    if (v["signature"].is_null()) {
      EXPECT_EQ(v["privkey"].get<std::string>(), std::string(64, '0'));  // no other case is skipped
      continue;
    }
    out.push_back({unhex(v["privkey"]), unhex(v["message"]), unhex(v["signature"]),
                   v.contains("public_key") ? unhex(v["public_key"]) : Buf{}});
  }
  // Counts the cases left after the skip, so a shortened vector file cannot pass unnoticed.
  EXPECT_EQ(out.size(), 9u);
  return out;
}

blst_scalar scalar_of(const Buf& be) {
  blst_scalar s;
  // blst takes no length and reads 32 bytes, so the buffer must hold at least that many.
  blst_scalar_from_bendian(&s, be.data());
  return s;
}

TEST(BlsTest, SignVectors) {
  for (const Vector& v : load_sign_vectors()) {
    // Must stop the test on a mismatch: the fixed-size span below is undefined for a range of any
    // other length.
    ASSERT_EQ(v.message.size(), 32u);
    const blst_scalar sk = scalar_of(v.secret);
    const BlsSignature sig = bls_sign(sk, std::span<const std::uint8_t, 32>(v.message.data(), 32));
    EXPECT_EQ(Buf(sig.begin(), sig.end()), v.signature) << hex(v.secret);
    if (!v.public_key.empty()) {
      const BlsPublicKey pk = bls_public_key(sk);
      EXPECT_EQ(Buf(pk.begin(), pk.end()), v.public_key) << hex(v.secret);
    }
  }
}

// Decodes both points and runs the pairing check, returning BLST_BAD_ENCODING if either point does
// not decompress. With hash true the message goes through hash-to-curve, with false through
// encode-to-curve; the last two arguments mean no augmentation is put before the message.
BLST_ERROR verify(const BlsPublicKey& pk, const BlsSignature& sig, const Hash32& msg, std::string_view dst,
                  bool hash = true) {
  blst_p1_affine p;
  blst_p2_affine s;
  if (blst_p1_uncompress(&p, pk.data()) != BLST_SUCCESS) return BLST_BAD_ENCODING;
  if (blst_p2_uncompress(&s, sig.data()) != BLST_SUCCESS) return BLST_BAD_ENCODING;
  return blst_core_verify_pk_in_g1(&p, &s, hash, msg.data(), msg.size(), reinterpret_cast<const byte*>(dst.data()),
                                   dst.size(), nullptr, 0);
}

TEST(BlsTest, SignaturesVerifyUnderTheProofOfPossessionTagOnly) {
  const blst_scalar sk = scalar_of(unhex("263dbd792f5b1be47ed85f8938c0f29586af0d3ac7b977f21c278fe1462040e3"));
  Hash32 msg{};
  msg.fill(0x5a);
  const BlsSignature sig = bls_sign(sk, msg);
  EXPECT_EQ(bls_sign(sk, msg), sig);  // deterministic
  const BlsPublicKey pk = bls_public_key(sk);
  EXPECT_EQ(pk[0] & 0xc0, 0x80);  // compressed, not the point at infinity

  const std::string_view pop = "BLS_SIG_BLS12381G2_XMD:SHA-256_SSWU_RO_POP_";
  EXPECT_EQ(BLS_POP_DST, pop);
  // Success here also shows that both points decode, so the refusals below come from the changed
  // tag, mapping or message and not from a bad encoding.
  EXPECT_EQ(verify(pk, sig, msg, pop), BLST_SUCCESS);
  // The tag with its terminating NUL (sizeof of the literal), the basic
  // scheme's tag, and encode-to-curve are all different signatures.
  EXPECT_NE(verify(pk, sig, msg, std::string_view(pop.data(), pop.size() + 1)), BLST_SUCCESS);
  EXPECT_NE(verify(pk, sig, msg, "BLS_SIG_BLS12381G2_XMD:SHA-256_SSWU_RO_NUL_"), BLST_SUCCESS);
  EXPECT_NE(verify(pk, sig, msg, pop, /*hash=*/false), BLST_SUCCESS);
  Hash32 other = msg;
  // One flipped bit is enough to make the signature fail.
  other[0] ^= 1;
  EXPECT_NE(verify(pk, sig, other, pop), BLST_SUCCESS);
}

}  // namespace
}  // namespace qnmk
