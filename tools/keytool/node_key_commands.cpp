#include "commands.hpp"

namespace qnmk::keytool {

Result<void> run_new_node_key(NewNodeKey) { return fail_message("`new-node-key` is not built yet"); }

Result<void> run_encrypt_node_key(EncryptNodeKey) { return fail_message("`encrypt-node-key` is not built yet"); }

}  // namespace qnmk::keytool
