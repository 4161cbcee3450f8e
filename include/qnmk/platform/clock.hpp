// The system clock in whole Unix seconds.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace qnmk {

// The clock read before 1970-01-01 00:00:00 UTC.
struct ClockError {
  std::uint64_t seconds_before_epoch = 0;
  std::string text() const;
};

std::expected<std::uint64_t, ClockError> unix_time_now() noexcept;

}  // namespace qnmk
