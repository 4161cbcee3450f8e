#include "commands.hpp"

namespace qnmk::keytool {

Result<void> run_node_record(NodeRecord) { return fail_message("`node-record` is not built yet"); }

}  // namespace qnmk::keytool
