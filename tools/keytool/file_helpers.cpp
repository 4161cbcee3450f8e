#include "file_helpers.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "qnmk/common/hex.hpp"
#include "qnmk/common/unicode.hpp"
#include "qnmk/platform/files.hpp"
#include "qnmk/wallet_core/keys.hpp"
#include "qnmk/wallet_core/private_file.hpp"

namespace qnmk::keytool {

std::string display_path(std::string_view path) { return lossy_utf8(path); }

Error os_error(const OsError& e) { return Error::message(e.text()); }

Error opening_context(std::string_view path, const Error& inner) {
  return Error::context("opening " + display_path(path), inner);
}
Error reading_capped_context(std::string_view path, const Error& inner) {
  return Error::context("reading " + display_path(path), inner);
}
Error reading_context(std::string_view path, const Error& inner) {
  return Error::context("reading " + display_path(path), inner);
}
Error creating_context(std::string_view path, const Error& inner) {
  return Error::context("creating " + display_path(path), inner);
}
Error encrypting_context(std::string_view path, const Error& inner) {
  return Error::context("encrypting " + display_path(path), inner);
}

Error already_exists_error(std::string_view path) {
  return Error::message(display_path(path) + " already exists; refusing to overwrite a key");
}
Error not_team_key_file_error(std::string_view path) {
  return Error::message(display_path(path) + " isn't a team key file");
}
Error not_a_key_file_error(std::string_view path) {
  return Error::message(display_path(path) + " doesn't hold a key (64 hex digits, as `qnmk-keytool new-key` writes)");
}
Error signing_record_error(std::string_view node_key_error_text) {
  return Error::message("signing the record: " + std::string(node_key_error_text));
}
Error path_error(std::string_view path, std::string_view node_key_error_text) {
  return Error::message(display_path(path) + ": " + std::string(node_key_error_text));
}
Error reward_address_error(std::string_view address_error_text) {
  return Error::message("--reward-address: " + std::string(address_error_text));
}

namespace {

// A new file that could not be made, written or given its path: something
// at the path is the fixed sentence (the operating system's error dropped),
// anything else is "creating {}" with the system's error as the cause.
Error new_file_error(const std::string& path, const OsError& e) {
  if (e.already_exists()) return already_exists_error(path);
  return creating_context(path, os_error(e));
}

// Fills a file just begun with the text and a line feed and commits it: it
// is at its path whole, flushed to disk, or nothing is there.
Result<FileId> fill_new_file(std::expected<NewFile, OsError> file, const std::string& path, std::string_view text) {
  if (!file) return fail(new_file_error(path, file.error()));
  // Written in two calls so that no second copy of a secret text is made.
  if (auto w = file->write_all(text); !w) return fail(new_file_error(path, w.error()));
  if (auto w = file->write_all(std::string_view("\n")); !w) return fail(new_file_error(path, w.error()));
  auto committed = file->commit();
  if (!committed) return fail(new_file_error(path, committed.error()));
  return *committed;
}

// The 64 lower-case hex digits of 32 secret bytes, in a buffer that wipes
// itself when it goes.
SecretBuffer secret_hex(std::span<const std::uint8_t, 32> secret) {
  SecretBuffer hex(64);
  hex.resize(64);
  hex_encode_into(secret, std::span<char>(reinterpret_cast<char*>(hex.data()), hex.size()));
  return hex;
}

}  // namespace

Result<void> write_new_file(const std::string& path, std::string_view text) {
  auto written = fill_new_file(NewFile::create(path), path, text);
  if (!written) return fail(written.error());
  return {};
}

Result<FileId> write_secret_file_with_id(const std::string& path, std::span<const std::uint8_t, 32> secret) {
  return fill_new_file(NewFile::create(path), path, secret_hex(secret).view());
}

Result<void> write_secret_file(const std::string& path, std::span<const std::uint8_t, 32> secret) {
  auto written = write_secret_file_with_id(path, secret);
  if (!written) return fail(written.error());
  return {};
}

Result<void> write_user_only_secret_file(const std::string& path, std::span<const std::uint8_t, 32> secret) {
  auto written = fill_new_file(create_user_only_file(path), path, secret_hex(secret).view());
  if (!written) return fail(written.error());
  return {};
}

namespace {

// What a read of unknown length starts with (a pipe, or a kernel file whose
// size shows 0); the buffer then doubles as the bytes come.
constexpr std::size_t kUnknownSizeStart = 4096;

// The first capacity for reading an open file: one byte more than its size,
// so that one read meets its end, when it is a regular file; never more than
// `max_bytes`.
std::size_t first_capacity(const File& file, std::size_t max_bytes) {
  struct stat st {};
  std::size_t guess = kUnknownSizeStart;
  if (::fstat(file.fd(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    guess = size < max_bytes ? static_cast<std::size_t>(size) + 1 : max_bytes;
  }
  return std::min(guess, max_bytes);
}

}  // namespace

Result<SecretBuffer> read_file_prefix(const std::string& path, std::size_t max_bytes) {
  auto file = File::open_read(path);
  if (!file) return fail(opening_context(path, os_error(file.error())));
  // Sized to the file, not to the cap, so a small file costs a small buffer
  // to fill and wipe. Should the file be longer than it said (it grew, or its
  // size is unknown), the buffer doubles, up to the cap; each allocation it
  // gives up is wiped first.
  SecretBuffer buf(first_capacity(*file, max_bytes));
  for (;;) {
    const std::size_t used = buf.size();
    auto n = file->read_up_to(std::span<std::uint8_t>(buf.data() + used, buf.capacity() - used));
    if (!n) return fail(reading_capped_context(path, os_error(n.error())));
    buf.resize(used + *n);
    // A read that stops short of the capacity met the end of the file.
    if (buf.size() < buf.capacity() || buf.size() >= max_bytes) break;
    buf.reserve(buf.capacity() > max_bytes / 2 ? max_bytes : buf.capacity() * 2);
  }
  file->close();
  if (!is_valid_utf8(buf.bytes())) {
    return fail(reading_capped_context(path, Error::message(std::string(NOT_UTF8_TEXT))));
  }
  return buf;
}

Result<SecretBuffer> read_file_capped(const std::string& path, std::uint64_t limit) {
  // The UTF-8 test comes first: a file cut inside a character at limit + 1
  // bytes is "reading {}", not "too large".
  auto buf = read_file_prefix(path, static_cast<std::size_t>(limit) + 1);
  if (!buf) return fail(buf.error());
  if (buf->size() > limit) return fail(Error::message(display_path(path) + " is too large"));
  return buf;
}

Result<SecpSecret> read_secret_key_file(const std::string& path) {
  auto text = read_file_capped(path, KEY_FILE_LIMIT);
  if (!text) return fail(text.error());
  // parse_secret_hex trims the text of White_Space itself.
  auto secret = parse_secret_hex(text->view());
  text->clear();
  if (!secret) return fail(not_a_key_file_error(path));
  return *secret;
}

Result<Network> parse_network_arg(std::string_view text) {
  if (auto n = network_from_name(text)) return *n;
  return fail_message("unknown network `" + std::string(text) + "`");
}

}  // namespace qnmk::keytool
