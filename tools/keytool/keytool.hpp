// The spine of qnmk-keytool: parse, dispatch one command, report.
#pragma once

#include <span>
#include <string>

#include "cli.hpp"
#include "qnmk/common/error.hpp"

namespace qnmk::keytool {

// Runs the handler of the parsed command and returns its result unchanged.
Result<void> dispatch(Cli cli);

// The whole run of one command. A command-line error or a help request is
// printed and ends the process inside (status 2 or 0); otherwise the
// command's result is returned for main to turn into the exit status.
// Nothing runs while standard output is already known to fail.
Result<void> keytool_main(std::span<const std::string> args);

// The process's run, as main hands it over: keytool_main, then standard
// output closed and the exit status (0, or 1 after the error report).
// Anything thrown that escapes a handler (running out of memory, say) ends
// the run as an internal error, exit status 101, never as an abort.
int run_process(int argc, char** argv) noexcept;

}  // namespace qnmk::keytool
