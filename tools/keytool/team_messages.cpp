#include "team_messages.hpp"

#include <algorithm>

#include "commands.hpp"
#include "file_helpers.hpp"
#include "output.hpp"
#include "qnmk/common/hex.hpp"
#include "qnmk/common/unicode.hpp"
#include "qnmk/platform/clock.hpp"
#include "team_key.hpp"

namespace qnmk::keytool {

namespace {

// A team key file is read like every other key file, at most
// KEY_FILE_LIMIT bytes of it; every failure to open or read it keeps the one
// context "reading {}", the cause unchanged.
Result<SecretBuffer> read_team_key_text(const std::string& path) {
  auto text = read_file_capped(path, KEY_FILE_LIMIT);
  if (text || text.error().causes().empty()) return text;
  const auto& causes = text.error().causes();
  return fail(reading_context(path, Error(causes.front(), {causes.begin() + 1, causes.end()})));
}

Error not_a_hex_key_file_error(std::string_view path, const HexError& e) {
  return Error::context(display_path(path) + " isn't a key file", Error::message(display_hex_error(e)));
}

}  // namespace

Result<Ed25519SigningKey> read_team_key_file(const std::string& path) {
  auto text = read_team_key_text(path);
  if (!text) return fail(text.error());

  const std::string_view digits = trim_white_space(text->view());
  // Decoded at whatever length it has (an odd one fails first), so that a
  // bad digit is reported before a wrong length.
  SecretBuffer decoded(digits.size() / 2);
  decoded.resize(digits.size() / 2);
  if (auto r = hex_decode_into(digits, decoded.span()); !r) return fail(not_a_hex_key_file_error(path, r.error()));
  if (decoded.size() != 32) return fail(not_team_key_file_error(path));

  Ed25519SigningKey key = Ed25519SigningKey::from_seed(std::span<const std::uint8_t, 32>(decoded.data(), 32));
  decoded.clear();
  text->clear();
  return key;
}

Result<void> sign_team_message(const std::string& key_path, std::string_view network_text,
                               std::string_view channel_text, RoomBody body) {
  auto network = parse_network_arg(network_text);
  if (!network) return fail(network.error());
  const auto channel = channel_from_name(channel_text);
  if (!channel) {
    return fail_message("unknown channel `" + std::string(channel_text) + "` (dev, general, ideas, requests)");
  }

  auto key = read_team_key_file(key_path);
  if (!key) return fail(key.error());

  {
    Ed25519SigningKey regtest = regtest_team_signing_key();
    const bool is_regtest_key = regtest.public_key() == key->public_key();
    regtest.wipe();
    if (is_regtest_key && *network != Network::Regtest) {
      key->wipe();
      return fail_message("that is regtest's public test key: it signs for regtest only");
    }
  }

  const auto now = unix_time_now();
  if (!now) {
    key->wipe();
    return fail(Error::context("this computer's clock is before 1970", Error::message(now.error().text())));
  }

  const UnsignedRoomMessage unsigned_message{std::move(body), *now, *network, *channel};
  const RoomMessage message = sign_room_message(unsigned_message, *key);
  key->wipe();
  const Bytes encoding = encode_room_message(message);

  // Check the message the way a wallet would, with team authority asked for.
  if (auto checked = check_room_message(encoding, *network, Channel::Dev, *now, std::nullopt); !checked) {
    if (checked.error().kind != RoomError::Kind::TeamOnly) {
      return fail_message("the message doesn't check: " + display_room_error(checked.error()));
    }
    print_err("note: " + std::string(network_name(*network)) +
              " doesn't trust this key yet; wallets show the message once its public half is in team_keys\n");
  }

  std::string summary;
  summary += "network: " + std::string(network_name(*network)) + "\n";
  summary += "channel: " + std::string(channel_name(*channel)) + "\n";
  if (const auto* post = std::get_if<room_body::Post>(&message.body)) {
    summary += "text:    " + post->text + "\n";
  } else if (const auto* hide = std::get_if<room_body::Hide>(&message.body)) {
    summary += "hides:   " + hex_encode(hide->post_id) + "\n";
  }
  summary += "message: " + hex_encode(post_id(message)) + "\n";
  print_err(summary);
  print_out(hex_encode(encoding) + "\n");
  return {};
}

Result<void> run_team_sign(TeamSign opts) {
  // The text is judged before anything else, the key file included.
  auto text = prepare_post_text(opts.text);
  if (!text) return fail(to_error(text.error()));
  return sign_team_message(opts.key, opts.network, opts.channel, room_body::Post{std::move(*text)});
}

Result<void> run_team_hide(TeamHide opts) {
  // The post id is judged before anything else; the hex decoder's own texts
  // are the message.
  const std::string_view digits = trim_white_space(opts.post);
  auto bytes = hex_decode(digits);
  if (!bytes) return fail_message(display_hex_error(bytes.error()));
  if (bytes->size() != 32) return fail_message("a post ID is 64 hex characters");
  room_body::Hide hide;
  std::copy(bytes->begin(), bytes->end(), hide.post_id.begin());
  return sign_team_message(opts.key, opts.network, opts.channel, hide);
}

}  // namespace qnmk::keytool
