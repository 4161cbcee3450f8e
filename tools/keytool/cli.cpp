#include "cli.hpp"

namespace qnmk::keytool {

std::variant<Cli, ParseExit> parse_command_line(std::span<const std::string>) {
  return ParseExit{2, "", "the command line parser is not built yet\n"};
}

}  // namespace qnmk::keytool
