/*
 * Builds a node's key from a secret and a network index, and words the errors met in handling node
 * keys. An error can be given as a sentence for the operator, as a compact tagged form for
 * debugging, or as the underlying system error where there is one. Its kind decides which other
 * fields are read, so whoever creates an error must fill in the fields that belong to its kind.
 */
#include "qnmk/wallet_core/node_key.hpp"

#include <cstring>

#include "qnmk/common/unicode.hpp"
#include "qnmk/wallet_core/keys.hpp"

namespace qnmk {

namespace {

std::string os_error_debug(const OsError& e) {
  char buf[256];
  // This is the GNU form, which may return a pointer to a fixed string and leave buf unused. So
  // the text has to be read through msg, not buf.
  const char* msg = strerror_r(e.code, buf, sizeof buf);
  return "Os { code: " + std::to_string(e.code) + ", message: " + debug_quote(msg) + " }";
}

}  // namespace

std::string display_node_key_error(const NodeKeyError& e) {
  using K = NodeKeyError::Kind;
  // A std::string, so that it can be joined to the literals below with "+".
  const std::string var = SERVICE_KEY_PASSWORD_VAR;
  switch (e.kind) {
    case K::PlainOnMainnet:
      return "mainnet refuses a plain node key file: encrypt it with `qnmk-keytool encrypt-node-key` (ADR 0109 #75)";
    case K::BeforeDelegation:
      return "helper nodes can't run on mainnet until delegation opens: its start height isn't set yet "
             "(checklist 1.5; PENDING #78)";
    case K::Read: return "can't read or write the node key file: " + e.io.text();
    case K::NotAKey:
      return "the node key file doesn't hold a key (64 hex digits, as qnmk-keytool new-key writes, or an encrypted "
             "node key file)";
    case K::PasswordNeeded:
      return "the node key file is encrypted: set " + var + " or start from a terminal to be asked for its password";
    case K::PasswordNotText: return var + " isn't valid text";
    case K::PasswordTooShort:
      // The number comes from the constant, so the message follows when the minimum changes.
      return "the password must be at least " + std::to_string(MIN_PASSWORD_CHARS) + " characters";
    case K::PasswordMismatch: return "the two passwords don't match";
    case K::WrongPasswordOrDamaged: return "wrong password, or the node key file is damaged";
    case K::WrongNetwork: return "the node key file is for " + e.found + ", but this is " + e.expected;
    case K::UnsupportedVersion:
      return "node key file version " + std::to_string(e.version) + " isn't supported by this version";
    case K::AlreadyExists: return e.path + " already exists; refusing to overwrite a key";
    case K::Rng: return "the operating system's random number generator failed";
    case K::NotOurRecord: return "this record names another node's key";
    case K::RewardLockIsNodeKey:
      return "the record's reward address is the node key's own address: commission paid there could be spent by "
             "whoever has the helper's key file; name an address of a wallet instead";
  }
  return "";
}

// Only Read carries a system error. For other kinds the io field has no meaning, so nothing is
// returned.
std::optional<OsError> node_key_error_source(const NodeKeyError& e) {
  if (e.kind == NodeKeyError::Kind::Read) return e.io;
  return std::nullopt;
}

std::string node_key_error_debug(const NodeKeyError& e) {
  using K = NodeKeyError::Kind;
  switch (e.kind) {
    case K::PlainOnMainnet: return "PlainOnMainnet";
    case K::BeforeDelegation: return "BeforeDelegation";
    case K::Read: return "Read(" + os_error_debug(e.io) + ")";
    case K::NotAKey: return "NotAKey";
    case K::PasswordNeeded: return "PasswordNeeded";
    case K::PasswordNotText: return "PasswordNotText";
    case K::PasswordTooShort: return "PasswordTooShort";
    case K::PasswordMismatch: return "PasswordMismatch";
    case K::WrongPasswordOrDamaged: return "WrongPasswordOrDamaged";
    // Quoting marks where each string begins and ends, so a name with spaces or commas can't blur
    // into the text around it.
    case K::WrongNetwork: return "WrongNetwork { found: " + debug_quote(e.found) + ", expected: " + debug_quote(e.expected) + " }";
    case K::UnsupportedVersion: return "UnsupportedVersion(" + std::to_string(e.version) + ")";
    case K::AlreadyExists: return "AlreadyExists(" + debug_quote(e.path) + ")";
    case K::Rng: return "Rng";
    case K::NotOurRecord: return "NotOurRecord";
    case K::RewardLockIsNodeKey: return "RewardLockIsNodeKey";
  }
  return "";
}

NodeKey node_key_from_secret(std::uint8_t network_index, const SecpSecret& secret) {
  NodeKey key;
  // Keeps a pointer to the network's parameters, not a copy, so they must outlive the key.
  key.params = &network_params_by_index(network_index);
  key.secret = secret;
  // Derived from the secret just stored, so the two halves always belong together. The secret must
  // be valid, since public_key_of treats any other as an internal error.
  key.public_key = public_key_of(key.secret);
  return key;
}

}  // namespace qnmk
