// Runs the built qnmk-keytool binary for end-to-end tests and captures its
// standard output, standard error and exit status.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// TempDir, the scratch folder every suite shares.
#include "support/temp_dir.hpp"

namespace qnmk::test {

struct ToolResult {
  int status = -1;  // exit status; 128 + signal number when killed by a signal
  std::string out;
  std::string err;
  long max_rss_kib = 0;  // the child's peak resident memory
};

struct ToolOptions {
  // Environment changes on top of the test's own environment.
  std::vector<std::pair<std::string, std::string>> set_env;
  std::vector<std::string> unset_env;
  // Bytes fed to standard input; without them standard input is /dev/null.
  std::optional<std::string> stdin_data;
  // Working directory of the child.
  std::optional<std::string> cwd;
  // Standard output, in place of the capture: the file at this path opened
  // for writing (such as /dev/full), or closed.
  std::optional<std::string> stdout_path;
  bool close_stdout = false;
  // Standard error onto standard output, as `2>&1` does.
  bool stderr_to_stdout = false;
  // The child's address-space limit (RLIMIT_AS) in bytes.
  std::optional<unsigned long long> address_space_limit;
};

// Runs the tool with `args` (the program name is added in front).
ToolResult run_tool(const std::vector<std::string>& args, const ToolOptions& options = {});

// Whole-file helpers for fixtures.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes, int mode = 0600);
// The file's permission bits (st_mode & 07777), or -1 when it does not exist.
int file_mode(const std::string& path);

}  // namespace qnmk::test
