#include "commands.hpp"

namespace qnmk::keytool {

Result<void> run_team_key_new(team_key::New) { return fail_message("`team-key new` is not built yet"); }

Result<void> run_team_key_regtest(team_key::Regtest) { return fail_message("`team-key regtest` is not built yet"); }

}  // namespace qnmk::keytool
