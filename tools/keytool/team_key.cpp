/*
 * Writes team key files from a 32-byte Ed25519 seed: a random one in run_team_key_new, or
 * regtest's fixed one, which regtest_team_seed derives from a public text. Both commands write the
 * file before they print, so a failed write never announces a key.
 */
#include "team_key.hpp"

#include <algorithm>

#include "commands.hpp"
#include "file_helpers.hpp"
#include "output.hpp"
#include "qnmk/common/hex.hpp"
#include "qnmk/consensus/hash.hpp"
#include "qnmk/platform/random.hpp"

namespace qnmk::keytool {

// The digest's 32 bytes fill the whole seed, and the text is a constant, so each call gives the
// same seed.
SecretBytes<32> regtest_team_seed() {
  SecretBytes<32> seed;
  const Hash32 digest = sha256(REGTEST_TEAM_SEED);
  std::copy(digest.begin(), digest.end(), seed.bytes.begin());
  return seed;
}

Ed25519SigningKey regtest_team_signing_key() {
  const SecretBytes<32> seed = regtest_team_seed();
  return Ed25519SigningKey::from_seed(seed.view());
}

Result<void> run_team_key_new(team_key::New opts) {
  SecretBytes<32> seed;
  if (!os_random_bytes(seed.span())) return fail_message("the system's random number generator failed");
  Ed25519SigningKey key = Ed25519SigningKey::from_seed(seed.view());

  // The file gets the seed alone, which is enough: read_team_key_file rebuilds the signing key
  // from it with the same from_seed.
  if (auto written = write_secret_file(opts.out, seed.view()); !written) {
    key.wipe();
    seed.wipe();
    return written;
  }

  print_out("team key:  " + hex_encode(key.public_key()) + "\n");
  print_out("secret written to " + display_path(opts.out) + "\n");
  print_err(
      "On Windows this file takes its folder's permissions: keep it in a folder only you can open, on an offline "
      "machine.\n");
  print_out("Put the team key in quenmark_wire::room::team_keys for its network.\n");

  key.wipe();
  seed.wipe();
  return {};
}

Result<void> run_team_key_regtest(team_key::Regtest opts) {
  SecretBytes<32> seed = regtest_team_seed();
  Ed25519SigningKey key = Ed25519SigningKey::from_seed(seed.view());

  if (auto written = write_secret_file(opts.out, seed.view()); !written) {
    key.wipe();
    return written;
  }

  print_out("regtest test key (public, worthless, regtest only) written to " + display_path(opts.out) + "\n");
  key.wipe();
  return {};
}

}  // namespace qnmk::keytool
