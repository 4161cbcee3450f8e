// Shared fixtures of the node key tests: whole-file helpers and the fixed
// inputs of the golden encrypted file.
#pragma once

#include <argon2.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qnmk/common/hex.hpp"
#include "qnmk/common/secret.hpp"
#include "qnmk/wallet_core/keys.hpp"
#include "qnmk/wallet_core/node_key_file.hpp"

namespace qnmk::nodekey_test {

// A path that can't be opened gives an empty vector, the same as an empty file.
inline std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An existing file loses its old content but keeps its permission bits. The stream closes on
// return, so the bytes can be read back right away.
inline void write_bytes(const std::string& path, ByteView bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_text(const std::string& path, const std::string& text) {
  write_bytes(path, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The mask drops the file type and keeps the set-ID and sticky bits beside the nine permission
// bits. No mode is negative, so -1 marks a failed stat.
inline int mode_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// Bad hex ends the whole test process, not just one test, so pass fixed literals of 64 digits.
inline SecpSecret secret_of(std::string_view hex) {
  std::array<std::uint8_t, 32> b{};
  if (!hex_decode_into(hex, b)) std::abort();
  return SecpSecret(b);
}

// The golden file's inputs: small costs keep every derivation quick.
inline constexpr std::string_view kGoldenSecretHex = "e9164873e195adaffad68acae7a3a149622e7cf3dd8bb232790c1c096e1f3386";
inline constexpr std::string_view kGoldenPassword = "correct horse battery";
inline constexpr KdfParams kGoldenParams{64, 1, 1};

// Bytes 00 to 0f; the nonce below runs from 20 to 37, so the two are easy to tell apart in a dump.
inline std::array<std::uint8_t, 16> golden_salt() {
  std::array<std::uint8_t, 16> s{};
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(i);
  return s;
}
inline std::array<std::uint8_t, 24> golden_nonce() {
  std::array<std::uint8_t, 24> n{};
  for (std::size_t i = 0; i < n.size(); ++i) n[i] = static_cast<std::uint8_t>(0x20 + i);
  return n;
}

// HKDF-SHA256 without salt, 32 bytes, from OpenSSL's HMAC one-shot.
inline std::array<std::uint8_t, 32> reference_hkdf32(ByteView ikm, std::string_view info) {
  // HKDF replaces a missing salt by one hash length of zero bytes, 32 for SHA-256.
  const std::array<std::uint8_t, 32> zeros{};
  std::array<std::uint8_t, 32> prk{}, okm{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), zeros.data(), 32, ikm.data(), ikm.size(), prk.data(), &len);
  Bytes msg(info.begin(), info.end());
  // The first expand block is HMAC(prk, info | 0x01). It yields 32 bytes, just what is asked for,
  // so no second round follows.
  msg.push_back(0x01);
  HMAC(EVP_sha256(), prk.data(), 32, msg.data(), msg.size(), okm.data(), &len);
  return okm;
}

// An encrypted node key file built without the code under test:
// libargon2's one-shot Argon2id, HKDF from OpenSSL's HMAC, libsodium's AEAD,
// and the header written out field by field. Any password, even one the
// writer refuses (shorter than 8 characters, empty), and any costs.
inline Bytes reference_node_key_file(std::string_view password, const KdfParams& p, std::string_view network,
                                     std::string_view secret_hex, const std::array<std::uint8_t, 16>& salt,
                                     const std::array<std::uint8_t, 24>& nonce) {
  // The name's length takes one byte, so a network name must stay below 256 bytes. For "regtest"
  // the header comes to 7 + 1 + 1 + 7 + 12 + 16 = 44 bytes, and the file to 44 + 1 + 24 + 48 =
  // 117.
  Bytes header = {'Q', 'N', 'M', 'K', '-', 'S', 'K', 0x01, static_cast<std::uint8_t>(network.size())};
  header.insert(header.end(), network.begin(), network.end());
  // Four bytes per cost, lowest first: 64 becomes 40 00 00 00. Memory leads here, while the
  // libargon2 call below takes the passes first.
  for (std::uint32_t v : {p.m_cost, p.t_cost, p.p_cost}) {
    for (int i = 0; i < 4; ++i) header.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  header.insert(header.end(), salt.begin(), salt.end());
  std::array<std::uint8_t, 32> stretched{};
  // An empty view may hold a null pointer, so a real buffer is passed in its place; the length
  // stays 0.
  static const char kEmpty[1] = {0};
  if (argon2id_hash_raw(p.t_cost, p.m_cost, p.p_cost, password.empty() ? kEmpty : password.data(), password.size(),
                        salt.data(), salt.size(), stretched.data(), stretched.size()) != ARGON2_OK) {
    std::abort();
  }
  const auto file_key = reference_hkdf32(stretched, "QNMK/service-key/v1");
  // The header is authenticated though it stays readable: a changed network, cost or salt makes
  // decryption fail.
  Bytes aad;
  const std::string tag = "QNMK/service-key/v1|";
  aad.insert(aad.end(), tag.begin(), tag.end());
  aad.insert(aad.end(), header.begin(), header.end());
  std::array<std::uint8_t, 32> secret{};
  if (!hex_decode_into(secret_hex, secret)) std::abort();
  // The 32 secret bytes plus the 16-byte Poly1305 tag.
  Bytes sealed(32 + 16);
  unsigned long long len = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &len, secret.data(), secret.size(), aad.data(), aad.size(),
                                             nullptr, nonce.data(), file_key.data());
  Bytes file = header;
  file.push_back(0x01);
  file.insert(file.end(), nonce.begin(), nonce.end());
  file.insert(file.end(), sealed.begin(), sealed.end());
  return file;
}

// Both conversions borrow the bytes, so the argument must outlive the view.
inline std::string_view as_text(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }
inline ByteView as_bytes(std::string_view t) { return {reinterpret_cast<const std::uint8_t*>(t.data()), t.size()}; }

}  // namespace qnmk::nodekey_test
