#include "qnmk/platform/os_error.hpp"

#include <cstring>

namespace qnmk {

std::string OsError::text() const {
  char buf[256];
  // GNU strerror_r returns the text (which may or may not be in buf).
  const char* msg = strerror_r(code, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

}  // namespace qnmk
