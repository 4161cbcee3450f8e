// An operating-system error: the errno value of a failed call.
#pragma once

#include <cerrno>
#include <string>

namespace qnmk {

struct OsError {
  int code = 0;

  // The system's text for the code and the code itself,
  // e.g. "No such file or directory (os error 2)".
  std::string text() const;
  bool already_exists() const noexcept { return code == EEXIST; }
  bool operator==(const OsError&) const = default;
};

inline OsError last_os_error() noexcept { return OsError{errno}; }

}  // namespace qnmk
