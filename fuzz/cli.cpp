// The command line: the bytes split at NUL bytes are the arguments after
// the program name. Parsing only builds a record or the text to print (no
// command runs, nothing is printed); the result is the same every time,
// help goes to standard output with status 0 and errors to standard error
// with status 2, and no text grows without bound.
#include <string>
#include <vector>

#include "cli.hpp"
#include "fuzz_check.hpp"

using namespace qnmk::keytool;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args{"qnmk-keytool"};
  const std::string_view text = qnmk::fuzz::text_of(data, size);
  std::size_t start = 0;
  while (start <= text.size() && args.size() < 64) {
    const std::size_t nul = text.find('\0', start);
    args.emplace_back(text.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  if (size == 0) args.pop_back();  // no bytes: no argument at all

  const auto first = parse_command_line(args);
  const auto second = parse_command_line(args);
  FUZZ_CHECK(first.index() == second.index());
  if (const auto* cli = std::get_if<Cli>(&first)) {
    FUZZ_CHECK(*cli == std::get<Cli>(second));
    return 0;
  }
  const ParseExit& exit = std::get<ParseExit>(first);
  const ParseExit& again = std::get<ParseExit>(second);
  FUZZ_CHECK(exit.status == again.status && exit.out == again.out && exit.err == again.err);
  FUZZ_CHECK(exit.status == 0 || exit.status == 2);
  if (exit.status == 0) {
    FUZZ_CHECK(!exit.out.empty() && exit.err.empty());
  } else {
    FUZZ_CHECK(exit.out.empty() && !exit.err.empty());
  }
  // Help and errors quote arguments, so they grow with the input, but only
  // by what was given.
  FUZZ_CHECK(exit.out.size() + exit.err.size() <= 64 * 1024 + 4 * size);
  return 0;
}
