/*
 * Keeps a node's secp256k1 secret key in a password-protected file and reads it back. Writing lays
 * out a 44-byte header (magic, version, network name, Argon2 costs, salt), derives a file key from
 * the password with Argon2id and then HKDF, and seals the secret with XChaCha20-Poly1305. Reading
 * takes the same fields in the same order and derives the same key. The header is authenticated as
 * associated data, so both directions must build it byte for byte alike through node_key_aad. Key
 * copies made along the way are wiped as soon as they have been used.
 */
#include "qnmk/wallet_core/node_key_file.hpp"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <secp256k1.h>
#include <sodium.h>

#include <algorithm>

#include "qnmk/common/unicode.hpp"
#include "qnmk/platform/files.hpp"

namespace qnmk {

namespace {

constexpr std::uint32_t kMinMemoryKib = 8;
constexpr std::uint32_t kMaxMemoryKib = 4194304;
constexpr std::uint32_t kMaxPasses = 64;
constexpr std::uint32_t kMaxLanes = 16;
constexpr std::size_t kMaxNameLength = 16;
constexpr std::size_t kNewHeaderSize = 44;  // 37 + the 7-byte network name
constexpr std::size_t kMinBlobSize = 25;    // version and nonce

std::unexpected<NodeKeyError> error(NodeKeyError::Kind kind) { return std::unexpected(NodeKeyError::of(kind)); }
std::unexpected<CryptoFailure> crypto_failure(const char* what) { return std::unexpected(CryptoFailure{what}); }

// The static local runs sodium_init once for the whole process, and a failure is remembered.
// sodium_init returns 1 when the library was already started, so anything from zero up counts as
// ready.
bool sodium_ready() {
  // sodium_init also picks the fastest Argon2 block function for this CPU.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

ByteView as_bytes(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The name comes from a file that has not been authenticated yet, so its raw bytes are never
// echoed: only a name that network_from_name knows is shown, and anything else gets the fixed
// wording.
std::string found_network(ByteView name) {
  const std::string_view text(reinterpret_cast<const char*>(name.data()), name.size());
  if (!is_valid_utf8(text)) return "another network";
  if (auto n = network_from_name(text)) return std::string(network_name(*n));
  return "another network";
}

// A new key file that could not be made: AlreadyExists when something is at
// the path, otherwise Read with the system's error and the path.
NodeKeyError new_file_error(const OsError& e, const std::string& path) {
  // Paths may hold bytes that are not UTF-8, so the error text carries a lossy copy.
  if (e.already_exists()) return NodeKeyError::already_exists(lossy_utf8(path));
  return NodeKeyError::write_failed(e, lossy_utf8(path));
}

}  // namespace

// When a file is read, these costs come from its header before anything has been authenticated, so
// the upper bounds limit the memory (4194304 KiB is 4 GiB) and time it can demand. Argon2 needs 8
// KiB for each lane. Dividing avoids an overflow in 8 * p_cost: with 4 lanes, 31 KiB gives 3 and
// is refused, while 32 KiB gives 4 and passes.
bool kdf_params_accepted(const KdfParams& p) noexcept {
  return p.m_cost >= kMinMemoryKib && p.m_cost <= kMaxMemoryKib && p.t_cost >= 1 && p.t_cost <= kMaxPasses &&
         p.p_cost >= 1 && p.p_cost <= kMaxLanes && p.m_cost / 8 >= p.p_cost;
}

namespace detail {

std::expected<FileKey, CryptoFailure> argon2id_libsodium_32(ByteView password, ByteView salt,
                                                            const KdfParams& params) {
  // libsodium has no lane parameter, so another lane count must be refused here: ignoring it would
  // silently give a different key.
  if (params.p_cost != 1) return crypto_failure("libsodium runs one lane only");
  if (salt.size() != crypto_pwhash_SALTBYTES) return crypto_failure("libsodium takes a 16-byte salt only");
  if (!sodium_ready()) return crypto_failure("libsodium failed to start");
  FileKey out;
  // libsodium declares the password pointer non-null, even for an empty one.
  static const char kEmpty[1] = {0};
  const char* pw = password.empty() ? kEmpty : reinterpret_cast<const char*>(password.data());
  // libsodium takes its memory limit in bytes while the header stores KiB, so 65536 KiB becomes
  // 67108864. The widening to size_t comes before the multiplication, which would overflow 32 bits
  // from 4 GiB on.
  const int rc = crypto_pwhash(out.data(), out.size(), pw, password.size(),
                               salt.data(), params.t_cost, static_cast<std::size_t>(params.m_cost) * 1024,
                               crypto_pwhash_ALG_ARGON2ID13);
  if (rc != 0) return crypto_failure("Argon2id failed (out of memory?)");
  return out;
}

// Takes any lane count and salt length that libargon2 accepts, plus Argon2's optional secret and
// associated data. argon2id_32 passes both of those empty, which keeps the result equal to what
// libsodium gives for the same input.
std::expected<FileKey, CryptoFailure> argon2id_libargon2_32(ByteView password, ByteView salt, ByteView secret,
                                                            ByteView associated_data, const KdfParams& params) {
  FileKey out;
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  // libargon2 only writes to these with the CLEAR flags, which stay off.
  ctx.pwd = const_cast<std::uint8_t*>(password.data());
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  // A null pointer with length zero is how libargon2 is told that an optional input is absent.
  ctx.secret = secret.empty() ? nullptr : const_cast<std::uint8_t*>(secret.data());
  ctx.secretlen = static_cast<std::uint32_t>(secret.size());
  ctx.ad = associated_data.empty() ? nullptr : const_cast<std::uint8_t*>(associated_data.data());
  ctx.adlen = static_cast<std::uint32_t>(associated_data.size());
  ctx.t_cost = params.t_cost;
  ctx.m_cost = params.m_cost;
  // The lane count is an input of the hash and changes the key; the thread count below only
  // decides how the lanes are scheduled.
  ctx.lanes = params.p_cost;
  ctx.threads = 1;  // the lanes run one after the other: the tool starts no threads
  ctx.version = ARGON2_VERSION_13;
  ctx.allocate_cbk = nullptr;
  ctx.free_cbk = nullptr;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  // The casts above keep only the low 32 bits of a length, so a password of 4294967297 bytes would
  // be hashed as one byte. This check has to stay ahead of argon2_ctx.
  if (password.size() > 0xffffffffu || salt.size() > 0xffffffffu) return crypto_failure("input too long");
  if (argon2_ctx(&ctx, Argon2_id) != ARGON2_OK) return crypto_failure("Argon2id failed (out of memory?)");
  return out;
}

// Fills the whole of out or returns false, with out wiped if the derivation itself failed.
// HKDF-SHA256 can give at most 255 * 32 = 8160 bytes.
bool hkdf_sha256(ByteView ikm, ByteView salt, ByteView info, std::span<std::uint8_t> out) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) return false;
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context holds its own reference to the algorithm, so this one can be dropped at once,
  // which also covers the failure return below.
  EVP_KDF_free(kdf);
  if (ctx == nullptr) return false;
  char digest[] = "SHA256";
  // Room for digest, key, info, the optional salt and the end marker. One more parameter needs a
  // larger array.
  OSSL_PARAM params[5];
  OSSL_PARAM* p = params;
  *p++ = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()), ikm.size());
  *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()), info.size());
  // Without a salt HKDF keys its extract step with HashLen zero bytes, which
  // is what an absent salt gives.
  if (!salt.empty()) {
    *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size());
  }
  *p = OSSL_PARAM_construct_end();
  const bool ok = EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);  // wipes its copy of the key
  if (!ok) secure_wipe(out.data(), out.size());
  return ok;
}

}  // namespace detail

// Both libraries compute the same Argon2id version 1.3, so the choice between them affects speed
// and not the key. That must stay true, or files written through one route could not be opened
// through the other.
std::expected<FileKey, CryptoFailure> argon2id_32(ByteView password, ByteView salt, const KdfParams& params) {
  // Checked before either library is called, so costs read from a file never reach an allocation
  // unchecked.
  if (!kdf_params_accepted(params)) return crypto_failure("Argon2 costs outside the accepted ranges");
  // libsodium's Argon2id is the faster of the two on one lane; it accepts
  // every cost of the accepted ranges (t >= 1, m >= 8 KiB) but only 16-byte
  // salts. Several lanes go to libargon2 with one thread.
  if (params.p_cost == 1 && salt.size() == crypto_pwhash_SALTBYTES) {
    return detail::argon2id_libsodium_32(password, salt, params);
  }
  return detail::argon2id_libargon2_32(password, salt, {}, {}, params);
}

// Runs HKDF without a salt; in derive_file_key the file's salt has already gone into the Argon2id
// step that produces ikm.
std::expected<FileKey, CryptoFailure> hkdf_sha256_32(ByteView ikm, ByteView info) {
  FileKey out;
  if (!detail::hkdf_sha256(ikm, {}, info, out.span())) return crypto_failure("HKDF-SHA256 failed");
  return out;
}

// Argon2id makes each password guess expensive, and HKDF then ties the result to this file format
// by taking NODE_KEY_FILE_TAG as its info. Changing the tag, the salt or any cost gives another
// key. A failure in either step is reported as NotAKey.
std::expected<FileKey, NodeKeyError> derive_file_key(std::string_view password,
                                                     std::span<const std::uint8_t, NODE_KEY_SALT_BYTES> salt,
                                                     const KdfParams& params) {
  auto stretched = argon2id_32(as_bytes(password), salt, params);
  if (!stretched) return error(NodeKeyError::Kind::NotAKey);
  auto key = hkdf_sha256_32(stretched->view(), as_bytes(NODE_KEY_FILE_TAG));
  // Wiped before the result is examined, so the success and failure returns are both covered.
  stretched->wipe();
  if (!key) return error(NodeKeyError::Kind::NotAKey);
  return *key;
}

// The blob is a version byte, the 24-byte nonce, the ciphertext and the 16-byte tag: a 32-byte
// secret gives 1 + 24 + 32 + 16 = 73 bytes. The associated data is authenticated but not stored,
// so open_key_blob must be given the same bytes. A nonce must not be used twice under one key.
std::expected<Bytes, CryptoFailure> seal_key_blob(std::span<const std::uint8_t, 32> key, ByteView aad,
                                                  ByteView plaintext,
                                                  std::span<const std::uint8_t, NODE_KEY_NONCE_BYTES> nonce) {
  if (!sodium_ready()) return crypto_failure("libsodium failed to start");
  SecretBytes<32> key_copy;
  std::copy(key.begin(), key.end(), key_copy.bytes.begin());
  Bytes blob(1 + nonce.size() + plaintext.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  blob[0] = KEY_BLOB_VERSION;
  std::copy(nonce.begin(), nonce.end(), blob.begin() + 1);
  unsigned long long written = 0;
  const int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(blob.data() + 1 + nonce.size(), &written, plaintext.data(),
                                                            plaintext.size(), aad.data(), aad.size(), nullptr,
                                                            nonce.data(), key_copy.data());
  key_copy.wipe();
  if (rc != 0 || written != plaintext.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES) {
    return crypto_failure("XChaCha20-Poly1305 sealing failed");
  }
  return blob;
}

// Every failure gives the same empty result, because the cipher cannot tell a wrong key from
// altered bytes. The size limits apply before any decryption, so an oversized blob costs no
// allocation.
std::optional<SecretBuffer> open_key_blob(std::span<const std::uint8_t, 32> key, ByteView aad, ByteView blob,
                                          std::size_t max_plaintext) {
  if (blob.size() < kMinBlobSize || blob.size() > max_plaintext + KEY_BLOB_OVERHEAD) return std::nullopt;
  if (blob[0] != KEY_BLOB_VERSION) return std::nullopt;
  const ByteView nonce = blob.subspan(1, NODE_KEY_NONCE_BYTES);
  const ByteView sealed = blob.subspan(1 + NODE_KEY_NONCE_BYTES);
  // A blob of 25 to 40 bytes passes the first check but cannot hold a tag. With 30 bytes, sealed
  // has 5, and the subtraction of 16 below would wrap to a huge size.
  if (sealed.size() < crypto_aead_xchacha20poly1305_ietf_ABYTES) return std::nullopt;
  if (!sodium_ready()) return std::nullopt;
  SecretBytes<32> key_copy;
  std::copy(key.begin(), key.end(), key_copy.bytes.begin());
  SecretBuffer plain(sealed.size() - crypto_aead_xchacha20poly1305_ietf_ABYTES);
  plain.resize(plain.capacity());
  unsigned long long plain_len = 0;
  const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_len, nullptr, sealed.data(),
                                                            sealed.size(), aad.data(), aad.size(), nonce.data(),
                                                            key_copy.data());
  // Wiped before rc is looked at, so a failed opening clears the key copy too.
  key_copy.wipe();
  if (rc != 0) return std::nullopt;  // the buffer is wiped as it goes
  plain.resize(static_cast<std::size_t>(plain_len));
  return plain;
}

// Joins the format tag, a '|' and the first header_len bytes of the file. Since the tag of the
// blob covers all of it, editing the network name, a cost or the salt makes opening fail.
// header_len must not exceed file.size(), as copy_n does not check.
Bytes node_key_aad(ByteView file, std::size_t header_len) {
  Bytes aad(NODE_KEY_FILE_TAG.size() + 1 + header_len);
  std::copy(NODE_KEY_FILE_TAG.begin(), NODE_KEY_FILE_TAG.end(), aad.begin());
  aad[NODE_KEY_FILE_TAG.size()] = '|';
  std::copy_n(file.begin(), header_len, aad.begin() + static_cast<std::ptrdiff_t>(NODE_KEY_FILE_TAG.size() + 1));
  return aad;
}

// Builds the complete file in memory: 7 bytes of magic, 1 of version, 1 of name length, 7 of name,
// 12 of costs and 16 of salt make 44, and the 73-byte blob follows. The result depends only on the
// arguments, so the caller must supply a fresh salt and nonce for each file.
std::expected<EncryptedNodeKeyFile, NodeKeyError> encrypted_node_key_bytes(
    Network network, const SecpSecret& secret, std::string_view password, const KdfParams& params,
    std::span<const std::uint8_t, NODE_KEY_SALT_BYTES> salt, std::span<const std::uint8_t, NODE_KEY_NONCE_BYTES> nonce) {
  // Characters, not bytes: eight two-byte characters are enough.
  if (count_code_points(password) < MIN_PASSWORD_CHARS) return error(NodeKeyError::Kind::PasswordTooShort);

  const std::string_view name = network_name(network);  // always 7 bytes
  Writer header(kNewHeaderSize);
  header.write_array(as_bytes(NODE_KEY_FILE_MAGIC));
  header.write_u8(NODE_KEY_FILE_VERSION);
  header.write_u8(static_cast<std::uint8_t>(name.size()));
  header.write_array(as_bytes(name));
  header.write_u32(params.m_cost);
  header.write_u32(params.t_cost);
  header.write_u32(params.p_cost);
  header.write_array(salt);
  EncryptedNodeKeyFile file{};
  std::copy(header.bytes().begin(), header.bytes().end(), file.begin());

  // The header must be complete at this point, because whatever is in it now is what the blob's
  // tag will cover.
  const Bytes aad = node_key_aad(header.bytes(), kNewHeaderSize);
  auto key = derive_file_key(password, salt, params);
  if (!key) return std::unexpected(key.error());
  SecpSecret secret_copy = secret;
  auto blob = seal_key_blob(key->view(), aad, secret_copy.view(), nonce);
  secret_copy.erase();
  key->wipe();
  // The array has a fixed size, so the length is compared before the copy below, which would
  // otherwise run past the end or leave zero bytes behind.
  if (!blob || blob->size() != file.size() - kNewHeaderSize) return error(NodeKeyError::Kind::Rng);
  std::copy(blob->begin(), blob->end(), file.begin() + kNewHeaderSize);
  return file;
}

std::expected<void, NodeKeyError> write_encrypted_node_key(const NodeKey& key, const std::string& path,
                                                           std::string_view password, const KdfParams& params,
                                                           const RandomSource& random) {
  std::array<std::uint8_t, NODE_KEY_SALT_BYTES> salt{};
  std::array<std::uint8_t, NODE_KEY_NONCE_BYTES> nonce{};
  // Fresh for each file, so the same password yields unrelated file keys and no key meets the same
  // nonce twice.
  if (!random(salt)) return error(NodeKeyError::Kind::Rng);
  if (!random(nonce)) return error(NodeKeyError::Kind::Rng);

  // Done before the path is touched: a password that is too short or a failed derivation creates
  // no file.
  auto bytes = encrypted_node_key_bytes(key.network().network, key.secret, password, params, salt, nonce);
  if (!bytes) return std::unexpected(bytes.error());

  // The file appears whole or not at all; a failure after it was begun
  // leaves nothing and names the path.
  auto file = NewFile::create(path, 0600);
  if (!file) return std::unexpected(new_file_error(file.error(), path));
  if (auto w = file->write_all(*bytes); !w) return std::unexpected(new_file_error(w.error(), path));
  if (auto c = file->commit(); !c) return std::unexpected(new_file_error(c.error(), path));
  return {};
}

std::expected<void, NodeKeyError> write_encrypted_node_key(const NodeKey& key, const std::string& path,
                                                           std::string_view password, const KdfParams& params) {
  return write_encrypted_node_key(key, path, password, params, os_random_source());
}

// Looks at the magic alone, so a file with an unknown version still counts as encrypted and gets
// its precise error from decrypt_node_key_file. The size test comes first because std::equal would
// read past a shorter input.
bool is_encrypted_node_key(ByteView bytes) noexcept {
  return bytes.size() >= NODE_KEY_FILE_MAGIC.size() &&
         std::equal(NODE_KEY_FILE_MAGIC.begin(), NODE_KEY_FILE_MAGIC.end(), bytes.begin());
}

// Reads at most one byte beyond the limit, which is enough to tell a file of exactly
// NODE_KEY_FILE_LIMIT bytes from a longer one without asking for its size.
std::expected<SecretBuffer, NodeKeyError> read_small_key_file(const std::string& path) {
  auto file = File::open_read(path);
  if (!file) return std::unexpected(NodeKeyError::read(file.error()));
  // Reserved whole before reading, so the bytes are never moved; the buffer
  // wipes its whole capacity when it goes, on the failure paths too.
  SecretBuffer buf(NODE_KEY_FILE_LIMIT + 1);
  buf.resize(buf.capacity());
  auto n = file->read_up_to(buf.span());
  if (!n) return std::unexpected(NodeKeyError::read(n.error()));
  if (*n > NODE_KEY_FILE_LIMIT) return error(NodeKeyError::Kind::NotAKey);
  buf.resize(*n);
  return buf;
}

// Parses the header in file order, each length being checked before the bytes it covers are read.
// Network and version errors come out before the slow derivation, so they do not depend on the
// password. The magic is matched beforehand by the caller through is_encrypted_node_key.
std::expected<SecpSecret, NodeKeyError> decrypt_node_key_file(ByteView file, Network expected,
                                                              std::string_view password) {
  using K = NodeKeyError::Kind;
  const std::size_t len = file.size();
  if (len < 8) return error(K::NotAKey);
  if (file[7] != NODE_KEY_FILE_VERSION) return std::unexpected(NodeKeyError::unsupported_version(file[7]));
  if (len == 8) return error(K::NotAKey);
  const std::size_t n = file[8];
  if (n > kMaxNameLength) return error(K::NotAKey);
  // len is at least 9 here, so the subtraction cannot wrap. With len 20 and n 12, only 11 bytes
  // are left and the file is refused.
  if (len - 9 < n) return error(K::NotAKey);

  const ByteView name = file.subspan(9, n);
  const std::string_view want = network_name(expected);
  // The form with four iterators compares lengths as well, so an empty name or a mere prefix does
  // not match.
  if (!std::equal(name.begin(), name.end(), want.begin(), want.end())) {
    return std::unexpected(NodeKeyError::wrong_network(found_network(name), std::string(want)));
  }

  // The costs, then the salt; the blob is whatever follows.
  Reader rest(file.subspan(9 + n));
  const auto m_cost = rest.read_u32();
  const auto t_cost = rest.read_u32();
  const auto p_cost = rest.read_u32();
  if (!m_cost || !t_cost || !p_cost) return error(K::NotAKey);
  const KdfParams params{*m_cost, *t_cost, *p_cost};
  const auto salt = rest.read_array<NODE_KEY_SALT_BYTES>();
  if (!salt) return error(K::NotAKey);
  // position() counts the costs and salt just read, 12 + 16 = 28 bytes, so a 7-byte name gives 9 +
  // 7 + 28 = 44, as the writer laid it out.
  const std::size_t header_len = 9 + n + rest.position();
  const ByteView blob = file.subspan(header_len);

  // The derivation runs before the blob is looked at.
  const Bytes aad = node_key_aad(file, header_len);
  auto key = derive_file_key(password, *salt, params);
  if (!key) return error(K::NotAKey);

  // The limit of 32 refuses a blob that is too long; a shorter plaintext is caught by the size
  // test below.
  auto plain = open_key_blob(key->view(), aad, blob, 32);
  key->wipe();
  if (!plain) return error(K::WrongPasswordOrDamaged);
  // The size test must come first, since the verify call reads 32 bytes. It refuses zero and
  // values not below the curve order, and needs no signing tables, so the static context will do.
  if (plain->size() != 32 || secp256k1_ec_seckey_verify(secp256k1_context_static, plain->data()) != 1) {
    return error(K::WrongPasswordOrDamaged);  // the plaintext buffer wipes itself
  }
  SecpSecret secret(std::span<const std::uint8_t, 32>(plain->data(), 32));
  plain->clear();
  return secret;
}

}  // namespace qnmk
