// The encrypted node key file: 117 bytes that name the network, carry the
// Argon2id costs and salt, and seal the 32-byte secret with
// XChaCha20-Poly1305 under a key derived from a password (Argon2id, then
// HKDF-SHA256). Also the raw reading of a node key file, plain or encrypted.
//
// Layout (n = name length, integers little-endian):
//   0 magic "QNMK-SK" | 7 version 1 | 8 n | 9 name | 9+n m_cost | 13+n t_cost
//   | 17+n p_cost | 21+n salt (16) | 37+n blob version 1 | 38+n nonce (24)
//   | 62+n ciphertext (32) | 94+n tag (16)
// The header is the first 37+n bytes; all of it is authenticated.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qnmk/common/codec.hpp"
#include "qnmk/common/secret.hpp"
#include "qnmk/consensus/network.hpp"
#include "qnmk/platform/random.hpp"
#include "qnmk/wallet_core/node_key.hpp"

namespace qnmk {

// Argon2id costs: memory in KiB, passes, lanes.
struct KdfParams {
  std::uint32_t m_cost = 0;
  std::uint32_t t_cost = 0;
  std::uint32_t p_cost = 0;
  bool operator==(const KdfParams&) const = default;
};

// The costs new files are written with: 64 MiB, three passes, one lane.
inline constexpr KdfParams NEW_FILE_KDF_PARAMS{65536, 3, 1};

inline constexpr std::string_view NODE_KEY_FILE_MAGIC = "QNMK-SK";
// The HKDF info and the start of the associated data.
inline constexpr std::string_view NODE_KEY_FILE_TAG = "QNMK/service-key/v1";
inline constexpr std::uint8_t NODE_KEY_FILE_VERSION = 1;
inline constexpr std::uint8_t KEY_BLOB_VERSION = 1;
inline constexpr std::size_t NODE_KEY_SALT_BYTES = 16;
inline constexpr std::size_t NODE_KEY_NONCE_BYTES = 24;
// Blob version, nonce and Poly1305 tag around the plaintext.
inline constexpr std::size_t KEY_BLOB_OVERHEAD = 41;
inline constexpr std::size_t ENCRYPTED_NODE_KEY_FILE_SIZE = 117;
// The largest node key file read; one byte more is read to tell.
inline constexpr std::size_t NODE_KEY_FILE_LIMIT = 256;

using FileKey = SecretBytes<32>;
using EncryptedNodeKeyFile = std::array<std::uint8_t, ENCRYPTED_NODE_KEY_FILE_SIZE>;

// A failure of a key-derivation or sealing step. Its text never reaches a
// user: callers turn it into a NodeKeyError.
struct CryptoFailure {
  const char* what = "";
};

// Writes a new encrypted node key file for the key's secret and network: salt
// and nonce from the random source, the password at least 8 characters, the
// file made new (mode 0600) and at its path whole or not at all (NewFile).
// Something at the path is AlreadyExists; any other failure to make, write
// or link the file is Read with the system's error and the path, and leaves
// nothing behind.
std::expected<void, NodeKeyError> write_encrypted_node_key(const NodeKey& key, const std::string& path,
                                                           std::string_view password, const KdfParams& params);
std::expected<void, NodeKeyError> write_encrypted_node_key(const NodeKey& key, const std::string& path,
                                                           std::string_view password, const KdfParams& params,
                                                           const RandomSource& random);

// The file's bytes for a given salt and nonce: the writer's work between the
// random draws and the file (password length, header, derivation, sealing).
std::expected<EncryptedNodeKeyFile, NodeKeyError> encrypted_node_key_bytes(
    Network network, const SecpSecret& secret, std::string_view password, const KdfParams& params,
    std::span<const std::uint8_t, NODE_KEY_SALT_BYTES> salt, std::span<const std::uint8_t, NODE_KEY_NONCE_BYTES> nonce);

// At least 7 bytes beginning with "QNMK-SK".
bool is_encrypted_node_key(ByteView bytes) noexcept;

// The bytes of a node key file of at most 256 bytes, in a buffer of 257 bytes
// reserved before reading (it never grows or moves). Read for open and read
// failures, NotAKey for a larger file.
std::expected<SecretBuffer, NodeKeyError> read_small_key_file(const std::string& path);

// The reader. The caller has tested the magic.
std::expected<SecpSecret, NodeKeyError> decrypt_node_key_file(ByteView file, Network expected,
                                                              std::string_view password);

// The file tag, "|" and the file's first `header_len` bytes.
Bytes node_key_aad(ByteView file, std::size_t header_len);

// Whether Argon2id costs lie in the accepted ranges: 8 <= m <= 4194304 KiB,
// 1 <= t <= 64, 1 <= p <= 16, m >= 8p.
bool kdf_params_accepted(const KdfParams& params) noexcept;

// Argon2id, then HKDF-SHA256 with the file tag; any failure is NotAKey.
std::expected<FileKey, NodeKeyError> derive_file_key(std::string_view password,
                                                     std::span<const std::uint8_t, NODE_KEY_SALT_BYTES> salt,
                                                     const KdfParams& params);

// Argon2id v0x13, 32-byte output, no secret value and no associated data,
// after the range check. One lane runs on libsodium's implementation;
// several lanes run on libargon2, one after the other on this thread.
std::expected<FileKey, CryptoFailure> argon2id_32(ByteView password, ByteView salt, const KdfParams& params);

// HKDF-SHA256 (RFC 5869) without salt, 32 bytes.
std::expected<FileKey, CryptoFailure> hkdf_sha256_32(ByteView ikm, ByteView info);

// 0x01, the nonce, then the XChaCha20-Poly1305 ciphertext and tag.
std::expected<Bytes, CryptoFailure> seal_key_blob(std::span<const std::uint8_t, 32> key, ByteView aad,
                                                  ByteView plaintext,
                                                  std::span<const std::uint8_t, NODE_KEY_NONCE_BYTES> nonce);

// The reverse, for a blob of 25 to max_plaintext + 41 bytes; none on any
// failure, without saying which.
std::optional<SecretBuffer> open_key_blob(std::span<const std::uint8_t, 32> key, ByteView aad, ByteView blob,
                                          std::size_t max_plaintext);

namespace detail {

// The two Argon2id back ends, without the range check, for tests that hold
// them to each other and to published vectors.
std::expected<FileKey, CryptoFailure> argon2id_libsodium_32(ByteView password, ByteView salt,
                                                            const KdfParams& params);
std::expected<FileKey, CryptoFailure> argon2id_libargon2_32(ByteView password, ByteView salt, ByteView secret,
                                                            ByteView associated_data, const KdfParams& params);

// HKDF-SHA256 with any salt and output length (an empty salt is none).
bool hkdf_sha256(ByteView ikm, ByteView salt, ByteView info, std::span<std::uint8_t> out);

}  // namespace detail

}  // namespace qnmk
