#include "team_key.hpp"

#include <algorithm>

#include "commands.hpp"
#include "file_helpers.hpp"
#include "output.hpp"
#include "qnmk/common/hex.hpp"
#include "qnmk/consensus/hash.hpp"
#include "qnmk/platform/random.hpp"

namespace qnmk::keytool {

namespace {

// Writes the seed's 64 lower-case hex digits and a line feed to a new file.
// The hex text lives in a secret buffer, wiped whatever the outcome.
Result<void> write_seed_file(const std::string& path, const SecretBytes<32>& seed) {
  SecretBuffer hex(64);
  hex.resize(64);
  hex_encode_into(seed.view(), std::span<char>(reinterpret_cast<char*>(hex.data()), hex.size()));
  auto written = write_new_file(path, hex.view());
  hex.clear();
  return written;
}

}  // namespace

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

  if (auto written = write_seed_file(opts.out, seed); !written) {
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

  if (auto written = write_seed_file(opts.out, seed); !written) {
    key.wipe();
    return written;
  }

  print_out("regtest test key (public, worthless, regtest only) written to " + display_path(opts.out) + "\n");
  key.wipe();
  return {};
}

}  // namespace qnmk::keytool
