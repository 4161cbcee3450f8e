// Hashing for the tests, independent of the code under test: SHA-256 straight
// from OpenSSL's EVP interface and preimages assembled byte by byte, so that a
// wrong tag, width or order in the library shows up instead of being copied.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qnmk::testref {

using Buf = std::vector<std::uint8_t>;
using H32 = std::array<std::uint8_t, 32>;

inline H32 ref_sha256(std::span<const std::uint8_t> data) {
  H32 out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

inline H32 ref_sha256_text(std::string_view text) {
  return ref_sha256({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The tag is written out by the caller as a literal, never taken from the
// library's table.
inline H32 tagged(std::string_view tag, std::span<const std::uint8_t> data) {
  const H32 t = ref_sha256_text(tag);
  Buf pre(t.begin(), t.end());
  pre.insert(pre.end(), t.begin(), t.end());
  pre.insert(pre.end(), data.begin(), data.end());
  return ref_sha256(pre);
}

inline Buf le(std::uint64_t v, int bytes) {
  Buf out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}
inline Buf le32(std::uint32_t v) { return le(v, 4); }
inline Buf le64(std::uint64_t v) { return le(v, 8); }
inline Buf le16(std::uint16_t v) { return le(v, 2); }
inline Buf zeros(std::size_t n) { return Buf(n, 0); }
inline Buf fill(std::size_t n, std::uint8_t b) { return Buf(n, b); }

// Concatenation of byte pieces.
inline Buf cat(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Buf out;
  for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

}  // namespace qnmk::testref
