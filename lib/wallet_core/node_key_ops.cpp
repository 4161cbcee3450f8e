/*
 * Loads, creates and converts node keys, and signs service-node records with them. Loading lets
 * the file's own magic choose between the encrypted format, which asks for a password, and plain
 * hex, which mainnet refuses. Creating and converting both end in write_encrypted_node_key with
 * NEW_FILE_KDF_PARAMS, so new files are always encrypted. Secrets are erased once the next step
 * holds its own copy.
 */
#include "qnmk/wallet_core/node_key_ops.hpp"

#include <secp256k1.h>


#include "qnmk/common/unicode.hpp"
#include "qnmk/platform/env.hpp"
#include "qnmk/platform/terminal.hpp"
#include "qnmk/wallet_core/keys.hpp"

namespace qnmk {

namespace {

std::unexpected<NodeKeyError> error(NodeKeyError::Kind kind) { return std::unexpected(NodeKeyError::of(kind)); }

}  // namespace

// Each parse failure becomes NotAKey, so the error says nothing about the file's content.
std::expected<SecpSecret, NodeKeyError> parse_plain_node_key(ByteView bytes) {
  // parse_secret_hex refuses text that is not UTF-8 itself.
  auto secret = parse_secret_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!secret) return error(NodeKeyError::Kind::NotAKey);
  return *secret;
}

std::expected<SecretBuffer, NodeKeyError> prompt_password(std::string_view prompt) {
  // Without a terminal nobody can answer, so this fails at once and leaves piped input unread.
  if (!stdin_is_terminal()) return error(NodeKeyError::Kind::PasswordNeeded);
  auto line = read_hidden_line(prompt);
  if (!line) return std::unexpected(NodeKeyError::read(line.error()));
  // A password is text; bytes that are not UTF-8 fail as the console's own
  // error would (the line wipes itself).
  if (!is_valid_utf8(line->bytes())) return std::unexpected(NodeKeyError::read(OsError{EILSEQ}));
  return std::move(*line);
}

// The environment variable wins over the prompt, which is used only when the variable is absent. A
// value that is not UTF-8 is an error and does not fall back to prompting.
std::expected<SecretBuffer, NodeKeyError> node_key_password(std::string_view prompt) {
  // Taken out of the environment before the value is looked at, so it is
  // gone whatever the password turns out to be.
  auto taken = take_secret_env(SERVICE_KEY_PASSWORD_VAR);
  // The code below dereferences taken, so it relies on internal_error not returning.
  if (!taken) {
    internal_error(std::string("failed to remove environment variable `") + SERVICE_KEY_PASSWORD_VAR +
                   "`: " + taken.error().text());
  }
  if (!taken->has_value()) return prompt_password(prompt);
  SecretBuffer value = std::move(**taken);
  if (!is_valid_utf8(value.bytes())) return error(NodeKeyError::Kind::PasswordNotText);  // wiped as it goes
  return value;
}

// The password is asked for only after the file has been read and recognised as encrypted, so a
// missing or oversized file fails without a prompt.
std::expected<NodeKey, NodeKeyError> load_node_key(const std::string& path, std::uint8_t network_index) {
  auto bytes = read_small_key_file(path);  // wipes itself on every path
  if (!bytes) return std::unexpected(bytes.error());

  std::expected<SecpSecret, NodeKeyError> secret;
  if (is_encrypted_node_key(bytes->bytes())) {
    auto password = node_key_password(LOAD_PASSWORD_PROMPT);
    if (!password) return std::unexpected(password.error());
    secret = decrypt_node_key_file(bytes->bytes(), network_params_by_index(network_index).network, password->view());
  } else if (network_index == static_cast<std::uint8_t>(Network::Mainnet)) {
    // Refused before parsing, so on mainnet any file without the magic gets this error, whatever
    // it holds.
    return error(NodeKeyError::Kind::PlainOnMainnet);
  } else {
    secret = parse_plain_node_key(bytes->bytes());
  }
  // The file bytes may be the plain secret itself, so they go before the result is judged.
  bytes->clear();
  if (!secret) return std::unexpected(secret.error());
  return node_key_from_secret(network_index, *secret);
}

// Hands out the key only once its file has been committed; if writing fails, the key is erased and
// the caller never sees a key that exists nowhere on disk.
std::expected<NodeKey, NodeKeyError> new_node_key(const std::string& path, std::uint8_t network_index,
                                                  std::string_view password) {
  auto secret = random_secret();
  if (!secret) return error(NodeKeyError::Kind::Rng);
  NodeKey key = node_key_from_secret(network_index, *secret);
  secret->erase();
  if (auto written = write_encrypted_node_key(key, path, password, NEW_FILE_KDF_PARAMS); !written) {
    key.erase();
    return std::unexpected(written.error());
  }
  return key;
}

// Writes the encrypted copy to new_path and only reads plain_path, so the plain file stays where
// it is. Any network index is taken, mainnet included, which gives a plain key a way into the form
// that load_node_key accepts there.
std::expected<PublicKey33, NodeKeyError> encrypt_node_key_file(const std::string& plain_path,
                                                               std::uint8_t network_index,
                                                               const std::string& new_path,
                                                               std::string_view password) {
  auto bytes = read_small_key_file(plain_path);
  if (!bytes) return std::unexpected(bytes.error());
  // An already encrypted file is turned away by its magic before the hex parser sees it.
  if (is_encrypted_node_key(bytes->bytes())) return error(NodeKeyError::Kind::NotAKey);
  auto secret = parse_plain_node_key(bytes->bytes());
  bytes->clear();
  if (!secret) return std::unexpected(secret.error());

  NodeKey key = node_key_from_secret(network_index, *secret);
  secret->erase();
  // The outcome is kept so that the key is erased on success and failure alike.
  auto written = write_encrypted_node_key(key, new_path, password, NEW_FILE_KDF_PARAMS);
  key.erase();
  if (!written) return std::unexpected(written.error());
  return key.public_key;
}

// Fills in record.signature only after both checks pass; on an error the record is unchanged. The
// digest takes in the network's magic and the anchor, so a signature made for one network or
// anchor does not fit another.
std::expected<void, NodeKeyError> sign_sn_record(const NodeKey& key, SnRecord& record, const OutPoint& anchor) {
  if (record.node_key != key.public_key) return error(NodeKeyError::Kind::NotOurRecord);
  // Rebuilds the lock that pays to the node key alone and compares hashes, so rewards cannot be
  // sent to the key that has to stay loaded on the node.
  if (record.reward_lock == lock_hash(single_key_condition(key.public_key))) {
    return error(NodeKeyError::Kind::RewardLockIsNodeKey);
  }
  const Hash32 digest = sn_record_digest(key.network().magic, anchor, record);
  secp256k1_ecdsa_signature sig;
  // RFC 6979 derives the nonce from key and digest, so signing the same record again gives the
  // same signature. It fails only for an invalid secret, which a loaded key cannot hold.
  if (secp256k1_ecdsa_sign(signing_context(), &sig, digest.data(), key.secret.data(), secp256k1_nonce_function_rfc6979,
                           nullptr) != 1) {
    internal_error("signing a service-node record with a loaded key failed");
  }
  secp256k1_ecdsa_signature_serialize_compact(secp256k1_context_static, record.signature.data(), &sig);
  return {};
}

}  // namespace qnmk
