/*
 * Creates encrypted node key files, either around a fresh key or from an existing plain key file,
 * and reports the result. Both commands take the same path: check the network, get the password,
 * write the file, then print the key and its address through print_node_key. The network check
 * comes first so that nobody types a password for a command that can't run.
 */
#include "node_key_commands.hpp"

#include "commands.hpp"
#include "file_helpers.hpp"
#include "output.hpp"
#include "qnmk/common/hex.hpp"
#include "qnmk/platform/env.hpp"
#include "qnmk/wallet_core/keys.hpp"
#include "qnmk/wallet_core/node_key_ops.hpp"

namespace qnmk::keytool {

namespace {

constexpr std::string_view kNewPasswordPrompt = "New password for the node key file: ";
constexpr std::string_view kSamePasswordPrompt = "The same password again: ";

// A node key error taken over unchanged, except that a new key file that
// could not be made or written is named: "creating {}" around it.
Error node_key_writing_error(const NodeKeyError& e) {
  // Both conditions are needed: other kinds of error, and a Read error that carries no path, pass
  // through without a file name.
  if (e.kind == NodeKeyError::Kind::Read && !e.path.empty()) {
    return Error::context("creating " + e.path, to_error(e));
  }
  return to_error(e);
}

}  // namespace

Result<SecretBuffer> new_node_key_password() {
  if (env_is_set(SERVICE_KEY_PASSWORD_VAR)) {
    auto password = node_key_password("");
    if (!password) return fail(to_error(password.error()));
    return std::move(*password);
  }
  auto first = prompt_password(kNewPasswordPrompt);
  if (!first) return fail(to_error(first.error()));
  auto second = prompt_password(kSamePasswordPrompt);
  if (!second) return fail(to_error(second.error()));  // the first wipes itself
  // Compared only once both entries are in; a mismatch ends the command instead of asking again.
  if (!(*first == *second)) return fail(to_error(NodeKeyError::of(NodeKeyError::Kind::PasswordMismatch)));
  return std::move(*first);
}

Result<void> print_node_key(Network network, const PublicKey33& public_key, const std::string& path) {
  const SpendCondition condition = single_key_condition(public_key);
  // Goes out before the address is built, so the public key is still reported if address_of fails.
  print_out("node key: " + hex_encode(public_key) + "\n");
  auto address = address_of(lock_hash(condition), network_params(network));
  if (!address) return fail(to_error(address.error()));
  print_out("address:  " + *address + " (the node key's own: never name it as --reward-address)\n");
  print_out("encrypted key written to " + display_path(path) + "\n");
  print_out("Start the helper with `qnmk-node --service-node " + display_path(path) + "`; it takes the password from " +
            SERVICE_KEY_PASSWORD_VAR + " or asks for it at start.\n");
  return {};
}

Result<void> run_new_node_key(NewNodeKey opts) {
  auto network = parse_network_arg(opts.network);
  if (!network) return fail(network.error());
  auto password = new_node_key_password();
  if (!password) return fail(password.error());

  auto key = new_node_key(opts.out, static_cast<std::uint8_t>(*network), password->view());
  if (!key) {
    password->clear();
    return fail(node_key_writing_error(key.error()));
  }
  // The result is held rather than returned at once, so that the key and the password are wiped
  // whether or not the report succeeds.
  auto printed = print_node_key(*network, key->public_key, opts.out);
  key->erase();
  password->clear();
  return printed;
}

Result<void> run_encrypt_node_key(EncryptNodeKey opts) {
  auto network = parse_network_arg(opts.network);
  if (!network) return fail(network.error());
  auto password = new_node_key_password();
  if (!password) return fail(password.error());

  auto public_key =
      encrypt_node_key_file(opts.plain, static_cast<std::uint8_t>(*network), opts.out, password->view());
  // Cleared before the result is looked at, which covers both outcomes with one call.
  password->clear();
  // Two layers of context: the inner one can name the new file, the outer one is given the plain
  // file's path.
  if (!public_key) return fail(encrypting_context(opts.plain, node_key_writing_error(public_key.error())));
  if (auto printed = print_node_key(*network, *public_key, opts.out); !printed) return printed;
  print_out("The plain file " + display_path(opts.plain) +
            " is unchanged. Once the helper starts with the new file, delete the plain one yourself (and any copies "
            "or backups of it): until then it still holds the key unencrypted.\n");
  return {};
}

}  // namespace qnmk::keytool
