// Node keys: loading plain or encrypted node key files, the file password
// (from QNMK_SERVICE_KEY_PASSWORD or the terminal), making new encrypted
// node key files, encrypting a plain one, and signing service-node records.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "qnmk/common/codec.hpp"
#include "qnmk/common/secret.hpp"
#include "qnmk/consensus/sn_record.hpp"
#include "qnmk/consensus/transaction.hpp"
#include "qnmk/wallet_core/node_key.hpp"
#include "qnmk/wallet_core/node_key_file.hpp"

namespace qnmk {

inline constexpr std::string_view LOAD_PASSWORD_PROMPT = "Password for the node key file: ";

// A plain or encrypted node key file for the network (index 0 mainnet, 1
// testnet, anything else regtest). Mainnet refuses plain files. The file's
// bytes are wiped on every path.
std::expected<NodeKey, NodeKeyError> load_node_key(const std::string& path, std::uint8_t network_index);

// UTF-8 text that parse_secret_hex accepts; anything else is NotAKey.
std::expected<SecpSecret, NodeKeyError> parse_plain_node_key(ByteView bytes);

// The password of a file being read: QNMK_SERVICE_KEY_PASSWORD when set (taken
// out of the environment at once, used exactly as stored, PasswordNotText
// when not UTF-8), else prompt_password.
std::expected<SecretBuffer, NodeKeyError> node_key_password(std::string_view prompt);

// The terminal alone: PasswordNeeded when standard input is not a terminal,
// else one line typed without echo (Read when the terminal fails or the line
// is not UTF-8).
std::expected<SecretBuffer, NodeKeyError> prompt_password(std::string_view prompt);

// A new random node key, written as a new encrypted node key file with the
// new-file settings. The caller erases the key when done.
std::expected<NodeKey, NodeKeyError> new_node_key(const std::string& path, std::uint8_t network_index,
                                                  std::string_view password);

// Writes the key of a plain node key file into a new encrypted file; the
// plain file is only read. Its public key.
std::expected<PublicKey33, NodeKeyError> encrypt_node_key_file(const std::string& plain_path,
                                                               std::uint8_t network_index,
                                                               const std::string& new_path,
                                                               std::string_view password);

// Signs the record in place for the output that anchors it (RFC 6979, low
// S). Refuses a record naming another key (NotOurRecord) and a reward lock
// that is the node key's own single-key lock (RewardLockIsNodeKey); a refused
// record is left unchanged.
std::expected<void, NodeKeyError> sign_sn_record(const NodeKey& key, SnRecord& record, const OutPoint& anchor);

}  // namespace qnmk
