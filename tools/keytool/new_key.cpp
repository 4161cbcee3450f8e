/*
 * Makes a random secret, writes it to the chosen file and reports the address and public key
 * derived from it. The network is checked first, so a bad name leaves no file behind.
 */
#include "commands.hpp"
#include "file_helpers.hpp"
#include "output.hpp"
#include "qnmk/common/hex.hpp"
#include "qnmk/wallet_core/keys.hpp"

namespace qnmk::keytool {

Result<void> run_new_key(NewKey opts) {
  auto network = parse_network_arg(opts.network);
  if (!network) return fail(network.error());

  auto secret = random_secret();
  if (!secret) return fail(to_error(secret.error()));
  // The file is written, and flushed to disk, before the address is shown.
  if (auto written = write_secret_file(opts.out, *secret); !written) {
    secret->erase();
    return written;
  }
  const PublicKey33 public_key = public_key_of(*secret);
  // The public key is all that the later steps need, so the secret is wiped before the address
  // step, which can fail and return.
  secret->erase();

  const LockHash lock = lock_hash(single_key_condition(public_key));
  auto address = address_of(lock, network_params(*network));
  if (!address) return fail(to_error(address.error()));  // the written file stays

  print_out("address: " + *address + "\n");
  print_out("pubkey:  " + hex_encode(public_key) + "\n");
  print_out("secret written to " + display_path(opts.out) + "\n");
  return {};
}

}  // namespace qnmk::keytool
