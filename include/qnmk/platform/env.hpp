// Environment variables that carry secrets.
#pragma once

#include <expected>
#include <optional>

#include "qnmk/common/secret.hpp"
#include "qnmk/platform/os_error.hpp"

namespace qnmk {

// Whether the variable is present, whatever its value; no copy is kept.
bool env_is_set(const char* name) noexcept;

// Takes a secret out of the environment: copies the value (of the first
// entry, as getenv would) into a SecretBuffer, overwrites the value of every
// entry of that name where it lies in the process's memory, so that it no
// longer shows in /proc/<pid>/environ either, and removes the variable. None
// when it is not set; the system's error when it cannot be removed (the copy
// is wiped then).
std::expected<std::optional<SecretBuffer>, OsError> take_secret_env(const char* name);

}  // namespace qnmk
