// announce-key new and announce-sign: the team's Ed25519 announcement key in
// a user-only file, and signed announcements as one JSON line.
#include <string>

#include "announce.hpp"
#include "commands.hpp"
#include "file_helpers.hpp"
#include "output.hpp"
#include "qnmk/common/ed25519.hpp"
#include "qnmk/common/hex.hpp"
#include "qnmk/common/secret.hpp"
#include "qnmk/common/unicode.hpp"
#include "qnmk/platform/clock.hpp"
#include "qnmk/wallet_core/announcement.hpp"
#include "qnmk/wallet_core/private_file.hpp"

namespace qnmk::keytool {

namespace {

// The announcement key file is read as its first 256 bytes only.
constexpr std::size_t ANNOUNCE_KEY_READ_LIMIT = 256;

Error not_an_announcement_key_error(std::string_view path, const HexError& e) {
  return Error::context(display_path(path) + " is not an announcement key", Error::message(display_hex_error(e)));
}

// The privacy check only warns; the command goes on whatever it says.
void warn_unless_user_only(const std::string& path) {
  auto only_user = only_user_can_open(path);
  if (!only_user) {
    print_err("warning: couldn't check who can open " + display_path(path) + " (" + only_user.error().text() + ")\n");
  } else if (!*only_user) {
    print_err("warning: " + display_path(path) +
              " can be opened by other accounts on this computer; keep the key in a user-only file\n");
  }
}

}  // namespace

Result<void> run_announce_key_new(announce_key::New opts) {
  return announce_key_new_with(std::move(opts), os_random_source());
}

Result<void> run_announce_sign(AnnounceSign opts) { return announce_sign_with(std::move(opts), unix_time_now); }

Result<void> announce_key_new_with(announce_key::New opts, const RandomSource& random) {
  auto key = new_announcement_key(random);
  if (!key) return fail(Error::context("the OS random source failed", os_error(key.error())));

  // Written, and flushed to disk, before the public key is shown.
  if (auto written = write_user_only_secret_file(opts.out, key->seed()); !written) return written;

  print_out("public key: " + hex_encode(key->public_key()) + "\n");
  print_out("secret written to " + display_path(opts.out) + "\n");
  key->wipe();
  return {};
}

Result<void> announce_sign_with(AnnounceSign opts, const UnixClock& clock) {
  const auto level = level_from_name(opts.level);
  if (!level) return fail_message("--level must be info, important or critical, not `" + opts.level + "`");

  std::uint64_t issued = 0;
  if (opts.issued) {
    issued = *opts.issued;
  } else {
    auto now = clock();
    if (!now) return fail(Error::context("the clock is before 1970", Error::message(now.error().text())));
    issued = *now;
  }

  Announcement announcement{
      .network = opts.network,
      .id = opts.id,
      .level = *level,
      .text = std::move(opts.text),
      .issued = issued,
      .expires = opts.expires,
      .min_version = std::move(opts.min_version),
  };
  if (auto v = validate_announcement(announcement); !v) return fail(to_error(v.error()));

  warn_unless_user_only(opts.key);

  SecretBytes<32> seed;
  {
    // A longer file is not refused: the bytes past the first 256 are never read.
    auto text = read_file_prefix(opts.key, ANNOUNCE_KEY_READ_LIMIT);
    if (!text) return fail(text.error());
    if (auto d = hex_decode_into(trim_white_space(text->view()), seed.span()); !d) {
      return fail(not_an_announcement_key_error(opts.key, d.error()));
    }
  }  // the file's text is wiped here

  Ed25519SigningKey key = Ed25519SigningKey::from_seed(seed.view());
  seed.wipe();

  auto json = sign_announcement_json(announcement, key);
  key.wipe();
  if (!json) return fail(to_error(json.error()));

  print_out(*json + "\n");
  print_err("public key: " + hex_encode(key.public_key()) + " (the app must have this one for " + opts.network +
            ")\n");
  return {};
}

}  // namespace qnmk::keytool
