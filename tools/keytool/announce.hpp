// announce-key new and announce-sign with their source of randomness and
// their clock passed in. The handlers pass the operating system's; tests
// pass scripted ones to reach the failures a working machine never shows (a
// failing random source, a clock before 1970) and to fix the current time.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>

#include "cli.hpp"
#include "qnmk/common/error.hpp"
#include "qnmk/platform/clock.hpp"
#include "qnmk/platform/random.hpp"

namespace qnmk::keytool {

// The current time in whole Unix seconds, or the clock's error.
using UnixClock = std::function<std::expected<std::uint64_t, ClockError>()>;

// run_announce_key_new with the key's seed drawn from `random`.
Result<void> announce_key_new_with(announce_key::New opts, const RandomSource& random);

// run_announce_sign with `clock` read when --issued is left out.
Result<void> announce_sign_with(AnnounceSign opts, const UnixClock& clock);

}  // namespace qnmk::keytool
