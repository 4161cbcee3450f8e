// Runs the built qnmk-keytool under ptrace and copies every readable mapping
// of its memory at the moment it is about to exit (after main has returned
// and the exit handlers have run), so that tests can look for secrets left
// behind in it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qnmk::test {

struct TracedOptions {
  // Environment changes on top of the test's own environment.
  std::vector<std::pair<std::string, std::string>> set_env;
  std::vector<std::string> unset_env;
  // Typed, each followed by Enter, on the tool's controlling terminal (a
  // fresh pseudo-terminal) at each prompt in turn (a line ending in ": ").
  // Without answers the tool runs in a session of its own without a
  // terminal, standard input /dev/null.
  std::vector<std::string> answers;
};

struct ExitSnapshot {
  struct Region {
    std::string label;  // the mapping's path or [heap], [stack], ...; "anon" when it has none
    std::uintptr_t start = 0;
    std::string bytes;
  };

  // Not empty when the run could not be traced or its memory not read.
  std::string skip_reason;
  int status = -1;  // exit status; 128 + signal number when killed by a signal
  std::string out, err, tty;
  std::vector<Region> regions;

  // Where the first copy of `needle` lies ("[heap]+0x1a20"), or none.
  std::optional<std::string> find(std::string_view needle) const;
  std::size_t total_bytes() const;
};

ExitSnapshot run_to_exit(const std::vector<std::string>& args, const TracedOptions& options = {});

}  // namespace qnmk::test
