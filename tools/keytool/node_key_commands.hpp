// The pieces new-node-key and encrypt-node-key share.
#pragma once

#include <string>

#include "qnmk/common/error.hpp"
#include "qnmk/common/secret.hpp"
#include "qnmk/consensus/network.hpp"
#include "qnmk/consensus/transaction.hpp"

namespace qnmk::keytool {

// The password of a new encrypted node key file: QNMK_SERVICE_KEY_PASSWORD
// when it is set (no confirmation), else typed twice at the terminal.
Result<SecretBuffer> new_node_key_password();

// The report of a written node key file: its public key, its own address
// (never to be named as a reward address), the path and how to start the
// helper with it. All on standard output.
Result<void> print_node_key(Network network, const PublicKey33& public_key, const std::string& path);

}  // namespace qnmk::keytool
