#include "qnmk/platform/env.hpp"

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace qnmk {

namespace {

// The value of `entry` when it is "name=value", else null.
char* value_of(char* entry, const char* name, std::size_t name_len) noexcept {
  if (std::strncmp(entry, name, name_len) != 0 || entry[name_len] != '=') return nullptr;
  return entry + name_len + 1;
}

}  // namespace

bool env_is_set(const char* name) noexcept { return std::getenv(name) != nullptr; }

std::expected<std::optional<SecretBuffer>, OsError> take_secret_env(const char* name) {
  const std::size_t name_len = std::strlen(name);
  if (name_len == 0 || std::strchr(name, '=') != nullptr) return std::unexpected(OsError{EINVAL});

  std::optional<SecretBuffer> value;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    char* v = value_of(*entry, name, name_len);
    if (v == nullptr) continue;
    const std::size_t len = std::strlen(v);
    if (!value) {
      value.emplace(len);
      value->append(std::string_view(v, len));
    }
    // unsetenv only drops the pointer: the bytes themselves stay where they
    // are (for the initial environment, in the area /proc/<pid>/environ shows).
    secure_wipe(v, len);
  }
  if (!value) return std::optional<SecretBuffer>();
  if (::unsetenv(name) != 0) {
    const OsError err = last_os_error();
    value->clear();
    return std::unexpected(err);
  }
  return value;
}

}  // namespace qnmk
