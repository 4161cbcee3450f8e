#include "commands.hpp"

namespace qnmk::keytool {

Result<void> run_team_sign(TeamSign) { return fail_message("`team-sign` is not built yet"); }

Result<void> run_team_hide(TeamHide) { return fail_message("`team-hide` is not built yet"); }

}  // namespace qnmk::keytool
