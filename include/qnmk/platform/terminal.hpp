// The terminal: whether standard input is one, and password entry without
// echo on the controlling terminal.
#pragma once

#include <expected>
#include <string_view>

#include "qnmk/common/secret.hpp"
#include "qnmk/platform/os_error.hpp"

namespace qnmk {

// isatty(0).
bool stdin_is_terminal() noexcept;

// Shows the prompt on the controlling terminal (/dev/tty, never standard
// output) and reads one line there with echo off; the line ending is not
// part of the result, and a newline is echoed once the line is in. The
// terminal's settings come back on every path, also when SIGINT, SIGTERM,
// SIGQUIT or SIGHUP arrives at the prompt: the handler restores them and the
// signal then takes its default action. SIGTSTP, SIGTTIN and SIGTTOU at the
// prompt (Ctrl-Z) restore them too, discarding input not yet read, and stop
// the process; when it resumes in the foreground (SIGCONT, as `fg` sends)
// echo goes off again and the prompt is shown again, and what was read
// before the stop stays part of the line. Where the kernel drops the stop
// (no shell looks after the process group) the same happens at once. An
// ignored signal stays ignored.
// The signal handlers in place before come back afterwards.
std::expected<SecretBuffer, OsError> read_hidden_line(std::string_view prompt);

}  // namespace qnmk
