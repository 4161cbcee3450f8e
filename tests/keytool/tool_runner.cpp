/*
 * Starts the tool under test in a child process wired to pipes, and supplies the file helpers for
 * fixtures. run_tool forks, lets the child rearrange its own descriptors, environment and limits,
 * then writes standard input before it collects both outputs with poll and reaps the child. The
 * parent throws on failure; the child leaves with _exit, 126 for a failed setup step and 127 for a
 * failed execv, so that it never returns into the copied test program.
 */
#include "tool_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef QNMK_KEYTOOL_BIN
#error "QNMK_KEYTOOL_BIN must name the built qnmk-keytool"
#endif

namespace qnmk::test {

namespace {

[[noreturn]] void die(const char* what) { throw std::runtime_error(std::string(what) + ": " + std::strerror(errno)); }

}  // namespace

ToolResult run_tool(const std::vector<std::string>& args, const ToolOptions& options) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  // O_CLOEXEC drops the original pipe ends at execv, while the copies dup2 makes on 0, 1 and 2
  // stay open in the tool.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 || pipe2(in_pipe, O_CLOEXEC) != 0) {
    die("pipe");
  }
  std::vector<std::string> argv_store;
  argv_store.push_back(QNMK_KEYTOOL_BIN);
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    // Comes first, so that a relative stdout_path is resolved in the new working folder.
    if (options.cwd && chdir(options.cwd->c_str()) != 0) _exit(126);
    for (const auto& name : options.unset_env) unsetenv(name.c_str());
    for (const auto& [name, value] : options.set_env) setenv(name.c_str(), value.c_str(), 1);
    if (options.stdin_data) {
      dup2(in_pipe[0], 0);
    } else {
      int null_fd = open("/dev/null", O_RDONLY);
      dup2(null_fd, 0);
    }
    if (options.address_space_limit) {
      const rlimit limit{*options.address_space_limit, *options.address_space_limit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    if (options.close_stdout) {
      close(1);
    } else if (options.stdout_path) {
      int fd = open(options.stdout_path->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
      if (fd != 1) close(fd);
    } else {
      dup2(out_pipe[1], 1);
    }
    // Comes after standard output is settled, because dup2 copies whatever descriptor 1 is at that
    // moment.
    if (options.stderr_to_stdout) {
      if (!options.close_stdout) dup2(1, 2);
    } else {
      dup2(err_pipe[1], 2);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  // If the parent kept these write ends open, the reads below would never reach end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(in_pipe[0]);
  if (options.stdin_data) {
    const std::string& data = *options.stdin_data;
    std::size_t done = 0;
    // A tool that exits without reading all its input would otherwise kill the test process with
    // SIGPIPE; this way write fails and the loop ends.
    signal(SIGPIPE, SIG_IGN);
    while (done < data.size()) {
      ssize_t n = write(in_pipe[1], data.data() + done, data.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
  close(in_pipe[1]);

  ToolResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    // The 120 seconds run anew from each event, not from the start. A tool killed for its silence
    // ends up with status 128 + 9 = 137.
    int r = poll(fds, 2, 120000);
    if (r < 0) {
      if (errno == EINTR) continue;
      die("poll");
    }
    if (r == 0) {
      kill(pid, SIGKILL);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, so a finished stream no longer wakes the loop.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.max_rss_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.status = 128 + WTERMSIG(status);
  return result;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& bytes, int mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) die("open");
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) die("write");
    done += static_cast<std::size_t>(n);
  }
  // The mode given to open is cut by the umask and ignored for a file that already exists; fchmod
  // sets the exact bits either way.
  fchmod(fd, static_cast<mode_t>(mode));
  close(fd);
}

int file_mode(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a dangling one gives -1 too.
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

}  // namespace qnmk::test
