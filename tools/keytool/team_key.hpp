// Regtest's public test team key, shared by `team-key regtest`, the
// regtest-key guard of `team-sign`/`team-hide` and the tests that keep it in
// step with regtest's entry in team_keys.
#pragma once

#include <string_view>

#include "qnmk/common/ed25519.hpp"
#include "qnmk/common/secret.hpp"

namespace qnmk::keytool {

// Public and worthless by design: anyone may sign regtest posts with it.
inline constexpr std::string_view REGTEST_TEAM_SEED =
    "Quenmark regtest team channel key: public test key, worthless, regtest only.";
static_assert(REGTEST_TEAM_SEED.size() == 76);

// SHA-256 of REGTEST_TEAM_SEED: the test key's secret seed.
SecretBytes<32> regtest_team_seed();
// The Ed25519 key of that seed.
Ed25519SigningKey regtest_team_signing_key();

}  // namespace qnmk::keytool
