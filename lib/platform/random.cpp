/*
 * Fills a buffer from the kernel's random generator, carrying on after short reads and interrupted
 * calls until it is full or an error comes.
 */
#include "qnmk/platform/random.hpp"

#include <sys/random.h>

namespace qnmk {

std::expected<void, OsError> os_random_bytes(std::span<std::uint8_t> out) noexcept {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace qnmk
