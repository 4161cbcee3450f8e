/*
 * Reads the wall clock as whole Unix seconds; a time before 1970 becomes an error.
 */
#include "qnmk/platform/clock.hpp"

#include <time.h>

namespace qnmk {

std::string ClockError::text() const {
  return "the system clock reads " + std::to_string(seconds_before_epoch) + " seconds before 1970-01-01 00:00:00 UTC";
}

std::expected<std::uint64_t, ClockError> unix_time_now() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) {
    // Adding 1 before negating keeps the smallest tv_sec from overflowing: -5 gives 4, then 5.
    return std::unexpected(ClockError{static_cast<std::uint64_t>(-(ts.tv_sec + 1)) + 1});
  }
  return static_cast<std::uint64_t>(ts.tv_sec);
}

}  // namespace qnmk
