// The tool's two output streams. Every line a handler prints ends with a
// line feed; the texts given here carry their own.
//
// Standard output is what users pipe into the next step, so a write to it
// that fails is never lost: the first failure is kept, later writes are
// skipped, and the run ends with "writing standard output: {}" in place of
// success. Standard error gets the notes and the error report; what
// standard output holds is flushed before each of them, so that both
// streams sent to one file keep the order in which the lines were printed.
#pragma once

#include <string_view>

#include "qnmk/common/error.hpp"

namespace qnmk::keytool {

// At the start of the run: opens /dev/null on each of the descriptors 0, 1
// and 2 that is closed, so that no file the tool opens (a new key file, say)
// takes its number and receives lines meant for a stream. A closed standard
// output counts as failed from then on.
void guard_standard_streams() noexcept;

// Appends to standard output through its buffer; cheap enough to call once
// per chunk of a long line.
void print_out(std::string_view text);

// Writes to standard error once standard output is flushed.
void print_err(std::string_view text);

// Success while every write to standard output so far went through (or
// waits in its buffer); otherwise the message error
// "writing standard output: {}" with the operating system's error.
Result<void> standard_output_status();

// The last step on standard output: flushes and closes it, then gives
// standard_output_status. Nothing is printed there afterwards.
Result<void> close_standard_output();

}  // namespace qnmk::keytool
