#include "commands.hpp"

namespace qnmk::keytool {

Result<void> run_new_finality_seed(NewFinalitySeed) { return fail_message("`new-finality-seed` is not built yet"); }

Result<void> run_stake(Stake) { return fail_message("`stake` is not built yet"); }

}  // namespace qnmk::keytool
