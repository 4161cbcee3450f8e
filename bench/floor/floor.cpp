// The floor of each command the comparison times: a program linked to the
// same libraries that does only the cryptography the command cannot avoid,
// and nothing of the tool's own code. Each mode reads the files its command
// reads (the key files as hex text; the coins are only counted, by the
// caller), makes the same number of signatures and prints one hash of them.
//
//   floor stake KEY SEED INPUTS       1 EIP-2333 key, 1 BLS signature, INPUTS ECDSA signatures
//   floor record KEY NODE_KEY INPUTS  the record's ECDSA signature, INPUTS ECDSA signatures
//   floor check-fixture NODE_KEY      prints a signature for signed-record to check (untimed)
//   floor signed-record KEY CHECK INPUTS  one ECDSA verification, INPUTS ECDSA signatures
//   floor argon2id                    one Argon2id of the new key file's cost (libsodium)
#include <blst.h>
#include <openssl/evp.h>
#include <secp256k1.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "qnmk/wallet_core/node_key_file.hpp"

namespace {

using Bytes32 = std::array<std::uint8_t, 32>;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "floor: %s\n", why.c_str());
  std::exit(1);
}

template <std::size_t N>
std::array<std::uint8_t, N> read_hex(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::array<std::uint8_t, N> out{};
  std::size_t len = 0;
  if (sodium_hex2bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &len, nullptr) != 0 ||
      len != out.size()) {
    die("not " + std::to_string(2 * N) + " hex digits: " + path);
  }
  return out;
}

Bytes32 read_hex32(const char* path) { return read_hex<32>(path); }

// SHA-256 looked up once, not again in every digest as EVP_sha256() does.
Bytes32 sha256(const void* data, std::size_t n) {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  Bytes32 out{};
  unsigned int len = 0;
  if (md == nullptr || EVP_Digest(data, n, out.data(), &len, md, nullptr) != 1) die("sha256");
  return out;
}

secp256k1_context* signing_context() {
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  Bytes32 seed{};
  randombytes_buf(seed.data(), seed.size());
  if (ctx == nullptr || !secp256k1_context_randomize(ctx, seed.data())) die("secp256k1 context");
  return ctx;
}

// The secret's public key once, then `inputs` signatures over distinct
// digests, folded into `acc`.
void ecdsa_signatures(secp256k1_context* ctx, const Bytes32& secret, std::size_t inputs, Bytes32& acc) {
  secp256k1_pubkey pk;
  if (!secp256k1_ec_pubkey_create(ctx, &pk, secret.data())) die("invalid key");
  std::array<std::uint8_t, 33> compressed{};
  std::size_t clen = compressed.size();
  secp256k1_ec_pubkey_serialize(secp256k1_context_static, compressed.data(), &clen, &pk, SECP256K1_EC_COMPRESSED);
  acc = sha256(compressed.data(), compressed.size());
  for (std::size_t i = 0; i < inputs; ++i) {
    std::array<std::uint8_t, 40> preimage{};
    std::memcpy(preimage.data(), acc.data(), 32);
    std::memcpy(preimage.data() + 32, &i, sizeof i);
    const Bytes32 digest = sha256(preimage.data(), preimage.size());
    secp256k1_ecdsa_signature sig;
    if (!secp256k1_ecdsa_sign(ctx, &sig, digest.data(), secret.data(), secp256k1_nonce_function_rfc6979, nullptr)) {
      die("ecdsa sign");
    }
    std::array<std::uint8_t, 64> compact{};
    secp256k1_ecdsa_signature_serialize_compact(secp256k1_context_static, compact.data(), &sig);
    acc[i % 32] ^= compact[i % 64];
  }
}

std::size_t count_arg(const char* text) {
  char* end = nullptr;
  const unsigned long long n = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0') die(std::string("not a count: ") + text);
  return static_cast<std::size_t>(n);
}

void print(const Bytes32& acc) {
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, acc.data(), acc.size());
  std::printf("%s\n", hex);
}

int stake(const char* key_path, const char* seed_path, std::size_t inputs) {
  const Bytes32 secret = read_hex32(key_path);
  const Bytes32 seed = read_hex32(seed_path);
  // m/12381/<coin>/0/0/0 below the master key: five child derivations.
  blst_scalar key;
  blst_derive_master_eip2333(&key, seed.data(), seed.size());
  for (const std::uint32_t index : {12381u, 1u, 0u, 0u, 0u}) blst_derive_child_eip2333(&key, &key, index);
  blst_p1_affine pk;
  blst_sk_to_pk2_in_g1(nullptr, &pk, &key);
  std::array<std::uint8_t, 48> pk_bytes{};
  blst_p1_affine_compress(pk_bytes.data(), &pk);
  const Bytes32 digest = sha256(pk_bytes.data(), pk_bytes.size());
  static constexpr std::string_view kDst = "BLS_SIG_BLS12381G2_XMD:SHA-256_SSWU_RO_POP_";
  blst_p2 hash;
  blst_hash_to_g2(&hash, digest.data(), digest.size(), reinterpret_cast<const std::uint8_t*>(kDst.data()),
                  kDst.size(), nullptr, 0);
  blst_p2_affine sig;
  blst_sign_pk2_in_g1(nullptr, &sig, &hash, &key);
  std::array<std::uint8_t, 96> sig_bytes{};
  blst_p2_affine_compress(sig_bytes.data(), &sig);

  Bytes32 acc{};
  ecdsa_signatures(signing_context(), secret, inputs, acc);
  for (std::size_t i = 0; i < acc.size(); ++i) acc[i] ^= sig_bytes[i];
  print(acc);
  return 0;
}

int record(const char* key_path, const char* node_key_path, std::size_t inputs) {
  const Bytes32 secret = read_hex32(key_path);
  const Bytes32 node = read_hex32(node_key_path);
  secp256k1_context* ctx = signing_context();
  Bytes32 record_acc{};
  ecdsa_signatures(ctx, node, 1, record_acc);
  Bytes32 acc{};
  ecdsa_signatures(ctx, secret, inputs, acc);
  for (std::size_t i = 0; i < acc.size(); ++i) acc[i] ^= record_acc[i];
  print(acc);
  return 0;
}

// What signed-record checks, laid out as one hex string: the node key's
// compressed public key (33 bytes), a digest (32) and its compact signature
// (64). Made once before the timing, as the record is signed on another
// machine before the command runs.
constexpr std::size_t kCheckBytes = 33 + 32 + 64;

int check_fixture(const char* node_key_path) {
  const Bytes32 node = read_hex32(node_key_path);
  secp256k1_context* ctx = signing_context();
  secp256k1_pubkey pk;
  if (!secp256k1_ec_pubkey_create(ctx, &pk, node.data())) die("invalid node key");
  std::array<std::uint8_t, kCheckBytes> out{};
  std::size_t clen = 33;
  secp256k1_ec_pubkey_serialize(secp256k1_context_static, out.data(), &clen, &pk, SECP256K1_EC_COMPRESSED);
  const Bytes32 digest = sha256(out.data(), 33);
  std::memcpy(out.data() + 33, digest.data(), digest.size());
  secp256k1_ecdsa_signature sig;
  if (!secp256k1_ecdsa_sign(ctx, &sig, digest.data(), node.data(), secp256k1_nonce_function_rfc6979, nullptr)) {
    die("record signature");
  }
  secp256k1_ecdsa_signature_serialize_compact(secp256k1_context_static, out.data() + 65, &sig);
  char hex[2 * kCheckBytes + 1];
  sodium_bin2hex(hex, sizeof hex, out.data(), out.size());
  std::printf("%s\n", hex);
  return 0;
}

int signed_record(const char* key_path, const char* check_path, std::size_t inputs) {
  const Bytes32 secret = read_hex32(key_path);
  const auto check = read_hex<kCheckBytes>(check_path);
  // The record's signature, checked as the command checks it: the node key
  // and the signature parsed, one verification.
  secp256k1_pubkey pk;
  secp256k1_ecdsa_signature sig;
  if (!secp256k1_ec_pubkey_parse(secp256k1_context_static, &pk, check.data(), 33) ||
      !secp256k1_ecdsa_signature_parse_compact(secp256k1_context_static, &sig, check.data() + 65) ||
      secp256k1_ecdsa_verify(secp256k1_context_static, &sig, check.data() + 33, &pk) != 1) {
    die("the record's signature doesn't verify");
  }
  Bytes32 acc{};
  ecdsa_signatures(signing_context(), secret, inputs, acc);
  print(acc);
  return 0;
}

int argon2id() {
  static constexpr std::string_view kPassword = "bench password";
  std::array<std::uint8_t, crypto_pwhash_SALTBYTES> salt{};
  randombytes_buf(salt.data(), salt.size());
  Bytes32 out{};
  const qnmk::KdfParams p = qnmk::NEW_FILE_KDF_PARAMS;
  if (crypto_pwhash(out.data(), out.size(), kPassword.data(), kPassword.size(), salt.data(), p.t_cost,
                    std::size_t{p.m_cost} * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    die("crypto_pwhash");
  }
  print(out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) die("sodium_init");
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "stake" && argc == 5) return stake(argv[2], argv[3], count_arg(argv[4]));
  if (mode == "record" && argc == 5) return record(argv[2], argv[3], count_arg(argv[4]));
  if (mode == "check-fixture" && argc == 3) return check_fixture(argv[2]);
  if (mode == "signed-record" && argc == 5) return signed_record(argv[2], argv[3], count_arg(argv[4]));
  if (mode == "argon2id" && argc == 2) return argon2id();
  die("usage: floor stake KEY SEED INPUTS | record KEY NODE_KEY INPUTS | check-fixture NODE_KEY | "
      "signed-record KEY CHECK INPUTS | argon2id");
}
