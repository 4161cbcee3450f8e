#include "commands.hpp"

namespace qnmk::keytool {

Result<void> run_new_key(NewKey) { return fail_message("`new-key` is not built yet"); }

}  // namespace qnmk::keytool
