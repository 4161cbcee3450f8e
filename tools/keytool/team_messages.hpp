// The shared body of `team-sign` and `team-hide`: load the team key, sign one
// room message dated now, check it as a wallet would and print it.
#pragma once

#include <string>
#include <string_view>

#include "qnmk/common/ed25519.hpp"
#include "qnmk/common/error.hpp"
#include "qnmk/wire/room.hpp"

namespace qnmk::keytool {

// Reads the team key file whole as UTF-8, trims it and decodes its hex into
// the 32-byte seed of the returned key. Every buffer that held the file's
// bytes or the seed is wiped on every path.
Result<Ed25519SigningKey> read_team_key_file(const std::string& path);

// Everything after the body is formed: network, channel, key file, regtest
// guard, clock, signing, self-check, summary and output.
Result<void> sign_team_message(const std::string& key_path, std::string_view network_text,
                               std::string_view channel_text, RoomBody body);

}  // namespace qnmk::keytool
