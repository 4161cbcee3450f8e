// File helpers shared by the commands, and the fixed sentences of their
// errors. Every secret file is made new with mode 0600 and reaches its path
// whole, flushed to disk, before anything reports it written; a failure
// leaves nothing at the path.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qnmk/common/error.hpp"
#include "qnmk/common/secret.hpp"
#include "qnmk/consensus/network.hpp"
#include "qnmk/platform/files.hpp"
#include "qnmk/platform/os_error.hpp"

namespace qnmk::keytool {

inline constexpr std::uint64_t KEY_FILE_LIMIT = 256;
inline constexpr std::uint64_t COINS_FILE_LIMIT = 16777216;

// A path as shown in messages (invalid UTF-8 becomes U+FFFD).
std::string display_path(std::string_view path);

// An operating-system error taken over unchanged: its text is the message.
Error os_error(const OsError& e);

// Context errors: the sentence with the path, the inner error as first cause.
Error opening_context(std::string_view path, const Error& inner);          // "opening {}"
Error reading_capped_context(std::string_view path, const Error& inner);   // "reading {}"
Error reading_context(std::string_view path, const Error& inner);          // "reading {}"
Error creating_context(std::string_view path, const Error& inner);         // "creating {}"
Error encrypting_context(std::string_view path, const Error& inner);       // "encrypting {}"

// Message errors with fixed sentences.
Error already_exists_error(std::string_view path);  // "{} already exists; refusing to overwrite a key"
Error not_team_key_file_error(std::string_view path);
Error not_a_key_file_error(std::string_view path);
Error signing_record_error(std::string_view node_key_error_text);
Error path_error(std::string_view path, std::string_view node_key_error_text);
Error reward_address_error(std::string_view address_error_text);

// The cause text of bytes that are not UTF-8.
inline constexpr std::string_view NOT_UTF8_TEXT = "stream did not contain valid UTF-8";

// Writes a new file holding the text and a line feed, mode 0600: it is at
// the path whole and flushed to disk, or nothing is there. Anything at the
// path, before or when the file is linked there, is "{} already exists;
// refusing to overwrite a key"; any other failure (creating, writing,
// flushing, linking) is "creating {}" with the system's error as the cause.
Result<void> write_new_file(const std::string& path, std::string_view text);

// Writes 32 secret bytes (a secp256k1 secret, or the seed of an Ed25519 or
// finality key) as 64 lower-case hex digits and a line feed with
// write_new_file; the hex text is wiped whatever the outcome.
Result<void> write_secret_file(const std::string& path, std::span<const std::uint8_t, 32> secret);
inline Result<void> write_secret_file(const std::string& path, const SecpSecret& secret) {
  return write_secret_file(path, secret.view());
}
// The same, giving the identity of the file written (remove_file_if_same
// takes it away again).
Result<FileId> write_secret_file_with_id(const std::string& path, std::span<const std::uint8_t, 32> secret);

// The same into a new file that only the current user may open
// (create_user_only_file), with the same errors.
Result<void> write_user_only_secret_file(const std::string& path, std::span<const std::uint8_t, 32> secret);

// Reads at most the first `max_bytes` of a file, which must be UTF-8, into a
// buffer sized to the file (one byte more than its size, at most
// `max_bytes`): "opening {}", then "reading {}" for a read error or bytes
// that are not UTF-8. The rest of the file is never read.
Result<SecretBuffer> read_file_prefix(const std::string& path, std::size_t max_bytes);

// read_file_prefix of limit + 1 bytes; more than `limit` is "{} is too large".
Result<SecretBuffer> read_file_capped(const std::string& path, std::uint64_t limit);

// A plain secret key file: trimmed, 64 hex digits, a valid secp256k1 secret.
Result<SecpSecret> read_secret_key_file(const std::string& path);

// "unknown network `{}`" for anything but the three exact names.
Result<Network> parse_network_arg(std::string_view text);

// A present value, or "{} is needed" with the option's name.
template <typename T>
Result<T> needed_error(const std::optional<T>& value, std::string_view name) {
  if (value) return *value;
  return fail_message(std::string(name) + " is needed");
}

}  // namespace qnmk::keytool
