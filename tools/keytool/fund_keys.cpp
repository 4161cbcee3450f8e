#include "commands.hpp"

namespace qnmk::keytool {

Result<void> run_fund_keys(FundKeys) { return fail_message("`fund-keys` is not built yet"); }

}  // namespace qnmk::keytool
