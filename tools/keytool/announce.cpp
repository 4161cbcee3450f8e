#include "commands.hpp"

namespace qnmk::keytool {

Result<void> run_announce_key_new(announce_key::New) { return fail_message("`announce-key new` is not built yet"); }

Result<void> run_announce_sign(AnnounceSign) { return fail_message("`announce-sign` is not built yet"); }

}  // namespace qnmk::keytool
