// A loaded service-node key and the errors of every node-key operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "qnmk/common/error.hpp"
#include "qnmk/common/secret.hpp"
#include "qnmk/consensus/network.hpp"
#include "qnmk/consensus/transaction.hpp"
#include "qnmk/platform/os_error.hpp"

namespace qnmk {

// The network's record, the secret and its compressed public key. The holder
// erases the secret when done with it (the secret also erases itself when the
// key goes out of scope).
struct NodeKey {
  const NetworkParams* params = nullptr;  // one of the three static records
  SecpSecret secret;
  PublicKey33 public_key{};

  const NetworkParams& network() const noexcept { return *params; }
  void erase() noexcept { secret.erase(); }
};

// The password variable's name, as the error texts show it.
inline constexpr const char* SERVICE_KEY_PASSWORD_VAR = "QNMK_SERVICE_KEY_PASSWORD";
// The shortest password a new file may have, in characters.
inline constexpr std::size_t MIN_PASSWORD_CHARS = 8;

struct NodeKeyError {
  // In this order; the order is the variant's index.
  enum class Kind : std::uint8_t {
    PlainOnMainnet, BeforeDelegation, Read, NotAKey, PasswordNeeded, PasswordNotText, PasswordTooShort,
    PasswordMismatch, WrongPasswordOrDamaged, WrongNetwork, UnsupportedVersion, AlreadyExists, Rng, NotOurRecord,
    RewardLockIsNodeKey,
  };
  Kind kind = Kind::NotAKey;
  OsError io{};              // Read
  std::string found;         // WrongNetwork
  std::string expected;      // WrongNetwork
  std::uint8_t version = 0;  // UnsupportedVersion
  std::string path;          // AlreadyExists; Read of a new file that could not be written; as displayed

  static NodeKeyError of(Kind kind) {
    NodeKeyError e;
    e.kind = kind;
    return e;
  }
  static NodeKeyError read(OsError io) {
    NodeKeyError e = of(Kind::Read);
    e.io = io;
    return e;
  }
  // Read of a new key file at `displayed_path`: made, written or linked.
  static NodeKeyError write_failed(OsError io, std::string displayed_path) {
    NodeKeyError e = read(io);
    e.path = std::move(displayed_path);
    return e;
  }
  static NodeKeyError wrong_network(std::string found, std::string expected) {
    NodeKeyError e = of(Kind::WrongNetwork);
    e.found = std::move(found);
    e.expected = std::move(expected);
    return e;
  }
  static NodeKeyError unsupported_version(std::uint8_t version) {
    NodeKeyError e = of(Kind::UnsupportedVersion);
    e.version = version;
    return e;
  }
  static NodeKeyError already_exists(std::string displayed_path) {
    NodeKeyError e = of(Kind::AlreadyExists);
    e.path = std::move(displayed_path);
    return e;
  }

  bool operator==(const NodeKeyError&) const = default;
};

std::string display_node_key_error(const NodeKeyError& e);
// The input/output error of Read; none for every other variant.
std::optional<OsError> node_key_error_source(const NodeKeyError& e);
// The variant's name, with its payload: Read(...), UnsupportedVersion(2),
// AlreadyExists("path"), WrongNetwork { found: "...", expected: "..." }.
std::string node_key_error_debug(const NodeKeyError& e);

// Taken over unchanged: the display text is the message, and Read carries its
// operating-system error as the one cause.
inline Error to_error(const NodeKeyError& e) {
  if (auto source = node_key_error_source(e)) return Error(display_node_key_error(e), {source->text()});
  return Error::message(display_node_key_error(e));
}

// Picks the network's record by index (0 mainnet, 1 testnet, anything else
// regtest), copies the secret and derives its public key. The secret must be
// valid.
NodeKey node_key_from_secret(std::uint8_t network_index, const SecpSecret& secret);

}  // namespace qnmk
