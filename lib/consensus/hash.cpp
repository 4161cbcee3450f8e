/*
 * Wraps OpenSSL's SHA-256 as a one-shot function, an incremental class and the double and tagged
 * forms built on them. The one-shot and incremental paths share one fetched algorithm object.
 */
#include "qnmk/consensus/hash.hpp"

#include <openssl/evp.h>

#include <new>

#include "qnmk/common/hex.hpp"

namespace qnmk {

namespace {

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// SHA-256 fetched from the default provider once for the run: EVP_sha256()
// would make every digest look its implementation up again.
const EVP_MD* sha256_md() {
  // The static is initialized once even when threads race. If the fetch throws, it stays unset and
  // the next call tries again.
  static const EVP_MD* const md = [] {
    EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (fetched == nullptr) throw std::bad_alloc();
    return fetched;
  }();
  return md;
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), sha256_md(), nullptr) != 1) {
    throw std::bad_alloc();
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

Sha256& Sha256::update(std::span<const std::uint8_t> data) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size());
  return *this;
}

Sha256& Sha256::update(std::string_view data) { return update(as_bytes(data)); }

// Ends the computation: OpenSSL allows no further update on this context without a new init, so an
// object yields one digest.
Hash32 Sha256::finish() {
  Hash32 out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &len);
  return out;
}

Hash32 sha256(std::span<const std::uint8_t> data) {
  Hash32 out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, sha256_md(), nullptr) != 1) throw std::bad_alloc();
  return out;
}

Hash32 sha256(std::string_view data) { return sha256(as_bytes(data)); }

Hash32 sha256d(std::span<const std::uint8_t> data) {
  const Hash32 first = sha256(data);
  return sha256(first);
}

// Computes SHA256(SHA256(tag) || SHA256(tag) || data), the construction BIP 340 uses. The two
// copies fill one 64-byte SHA-256 block, and equal data under different tags gives unrelated
// digests.
Hash32 tagged_hash(std::string_view tag, std::span<const std::uint8_t> data) {
  const Hash32 t = sha256(tag);
  Sha256 h;
  h.update(t).update(t).update(data);
  return h.finish();
}

std::string display_hash32(const Hash32& h) { return hex_encode(h); }

std::optional<Hash32> hash32_from_hex(std::string_view text) {
  Hash32 out{};
  // On failure out may be partly filled, so it's dropped and not returned.
  if (!hex_decode_into(text, out)) return std::nullopt;
  return out;
}

}  // namespace qnmk
