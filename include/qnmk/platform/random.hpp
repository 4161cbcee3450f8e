// The operating system's random source (getrandom).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>

#include "qnmk/platform/os_error.hpp"

namespace qnmk {

// Fills `out` completely or fails.
std::expected<void, OsError> os_random_bytes(std::span<std::uint8_t> out) noexcept;

// A random source as the operations that draw secrets take it, so tests can
// put a scripted one in its place.
using RandomSource = std::function<std::expected<void, OsError>(std::span<std::uint8_t>)>;

inline RandomSource os_random_source() { return [](std::span<std::uint8_t> out) { return os_random_bytes(out); }; }

}  // namespace qnmk
