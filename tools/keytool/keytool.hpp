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
Result<void> keytool_main(std::span<const std::string> args);

}  // namespace qnmk::keytool
