/*
 * Forks a child that has itself traced and then becomes the tool, while the parent drives it from
 * one stop to the next. The stop at exec sets the trace options, the stop at exit is when the
 * memory is copied, and other signals are passed on. The tool's output goes to in-memory files
 * that are read once it has ended; when answers are given, a pseudo-terminal carries the prompts
 * and the typed replies. The search functions then work on the copied regions alone, without the
 * process.
 */
#include "exit_snapshot.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#ifndef QNMK_KEYTOOL_BIN
#error "QNMK_KEYTOOL_BIN must name the built qnmk-keytool"
#endif

namespace qnmk::test {

namespace {

// Tells the parent that tracing was refused. It differs from 126 and 127, which the child uses for
// a failed terminal or exec, and it counts only before the first stop, so a tool that itself exits
// with 125 is not mistaken for it.
constexpr int kTraceMeFailed = 125;
constexpr auto kTimeout = std::chrono::seconds(120);

[[noreturn]] void die(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// Reads from explicit offsets because the descriptor shares its file position with the child's
// copies, and the child's writes have moved that position to the end.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  return out;
}

// Copies every readable mapping of the stopped process. Ranges the kernel
// will not hand out (such as [vvar]) are left out.
std::string copy_memory(pid_t pid, std::vector<ExitSnapshot::Region>& regions) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  if (!maps) return "cannot open /proc/<pid>/maps";
  const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return std::string("cannot open /proc/<pid>/mem: ") + std::strerror(errno);
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long start = 0, end = 0;
    char perms[5] = {};
    int path_at = 0;
    // Skipped fields and %n do not count in the result, so 3 means that start, end and permissions
    // were read. %n gives the position where the path begins; when that is the end of the line,
    // the mapping has no name.
    if (std::sscanf(line.c_str(), "%lx-%lx %4s %*s %*s %*s %n", &start, &end, perms, &path_at) < 3) continue;
    if (perms[0] != 'r') continue;
    ExitSnapshot::Region region;
    region.label = path_at > 0 && static_cast<std::size_t>(path_at) < line.size() ? line.substr(path_at) : "anon";
    region.start = start;
    region.bytes.resize(end - start);
    std::size_t done = 0;
    while (done < region.bytes.size()) {
      const ssize_t n = ::pread(mem, region.bytes.data() + done, region.bytes.size() - done,
                                static_cast<off_t>(start + done));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // A mapping that could be read only in part keeps the bytes obtained so far; one that gave
    // nothing is dropped.
    region.bytes.resize(done);
    if (done > 0) regions.push_back(std::move(region));
  }
  ::close(mem);
  if (regions.empty()) return "no memory of the process could be read";
  return "";
}

// The child's side: its terminal or /dev/null, the two output files, the
// environment, then PTRACE_TRACEME and the tool. Never returns.
[[noreturn]] void exec_traced(const std::vector<std::string>& args, const TracedOptions& options, int slave,
                              int out_fd, int err_fd) {
  ::setsid();
  if (slave >= 0) {
    // A terminal can become the controlling one only for a session leader that has none yet, which
    // is why setsid comes first.
    if (::ioctl(slave, TIOCSCTTY, 0) != 0) ::_exit(126);
    ::dup2(slave, 0);
  } else {
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
  }
  ::dup2(out_fd, 1);
  ::dup2(err_fd, 2);
  // Removal comes before setting, so a name in both lists ends up set.
  for (const auto& name : options.unset_env) ::unsetenv(name.c_str());
  for (const auto& [name, value] : options.set_env) ::setenv(name.c_str(), value.c_str(), 1);

  std::vector<std::string> store;
  store.push_back(QNMK_KEYTOOL_BIN);
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of store, so store must be complete before they are taken
  // and must not change until exec.
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);

  // From here a successful exec stops the child with SIGTRAP, and that is the first stop the
  // parent waits for.
  if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(kTraceMeFailed);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

}  // namespace

std::optional<std::string> ExitSnapshot::find(std::string_view needle) const {
  // memmem finds an empty needle at the start of any region, which would count as a hit.
  if (needle.empty()) return std::nullopt;
  for (const Region& r : regions) {
    const void* hit = ::memmem(r.bytes.data(), r.bytes.size(), needle.data(), needle.size());
    if (hit == nullptr) continue;
    const auto offset = static_cast<std::size_t>(static_cast<const char*>(hit) - r.bytes.data());
    char at[32];
    // The offset counts from the start of the region: a hit 6688 bytes in gives "+0x1a20".
    std::snprintf(at, sizeof at, "+0x%zx", offset);
    return r.label + at;
  }
  return std::nullopt;
}

std::size_t ExitSnapshot::total_bytes() const {
  std::size_t n = 0;
  for (const Region& r : regions) n += r.bytes.size();
  return n;
}

ExitSnapshot run_to_exit(const std::vector<std::string>& args, const TracedOptions& options) {
  ExitSnapshot snap;
  // Close-on-exec drops these descriptors in the tool, while the copies that dup2 puts on 1 and 2
  // stay open.
  const int out_fd = ::memfd_create("tool-stdout", MFD_CLOEXEC);
  const int err_fd = ::memfd_create("tool-stderr", MFD_CLOEXEC);
  if (out_fd < 0 || err_fd < 0) die("memfd_create");
  int master = -1, slave = -1;
  const bool typed = !options.answers.empty();
  if (typed && ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) die("openpty");

  const pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    if (master >= 0) ::close(master);
    exec_traced(args, options, slave, out_fd, err_fd);
  }
  if (slave >= 0) ::close(slave);

  std::size_t answered = 0;
  auto pump_terminal = [&] {
    pollfd p{master, POLLIN, 0};
    // The first poll waits up to 20 ms, which keeps the loop from spinning while waitpid does not
    // block; later polls only drain what is already there.
    int wait_ms = 20;
    while (::poll(&p, 1, wait_ms) > 0 && (p.revents & POLLIN)) {
      char buf[512];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      snap.tty.append(buf, static_cast<std::size_t>(n));
      wait_ms = 0;
    }
    std::size_t prompts = 0;
    for (std::size_t at = snap.tty.find(": "); at != std::string::npos; at = snap.tty.find(": ", at + 2)) ++prompts;
    // An answer needs a prompt not yet answered and output that ends in one. After the first reply
    // both counts are 1, so the same prompt is not answered twice while the tool is still working.
    if (answered < options.answers.size() && prompts > answered && snap.tty.ends_with(": ")) {
      const std::string keys = options.answers[answered++] + "\n";
      if (::write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) die("typing an answer");
    }
  };

  const auto deadline = std::chrono::steady_clock::now() + kTimeout;
  bool first_stop = true;
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      snap.status = -1;
      snap.err += "\n[the traced run did not end in time]";
      break;
    }
    if (typed) pump_terminal();
    int status = 0;
    // With a terminal to serve, the wait must return at once so that prompts are seen; without one
    // it can block until the child changes state.
    const pid_t r = ::waitpid(pid, &status, typed ? WNOHANG : 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      die("waitpid");
    }
    if (r == 0) continue;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == kTraceMeFailed && first_stop) {
        snap.skip_reason = "ptrace(PTRACE_TRACEME) is refused here";
      }
      // A tool killed by SIGKILL, signal 9, gives 137.
      snap.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (!WIFSTOPPED(status)) continue;
    // Zero resumes the tool without a signal. The SIGTRAP of the exec and exit stops belongs to
    // tracing and would kill the tool if it were delivered.
    int deliver = 0;
    if (first_stop) {
      // The stop at exec: from here on, stop once more at the exit.
      first_stop = false;
      // EXITKILL makes the kernel kill the tool if the test process ends first.
      if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL) != 0) {
        snap.skip_reason = std::string("PTRACE_SETOPTIONS failed: ") + std::strerror(errno);
        ::kill(pid, SIGKILL);
      }
    } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      // The address space still exists at this stop and is torn down once the process continues,
      // so the copy has to finish before PTRACE_CONT.
      if (std::string why = copy_memory(pid, snap.regions); !why.empty()) snap.skip_reason = why;
    } else {
      deliver = WSTOPSIG(status);  // any other signal goes on to the tool
    }
    ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
  }
  if (typed) {
    // Collects what the tool wrote to the terminal between the last round and its end.
    pump_terminal();
    ::close(master);
  }
  snap.out = read_all(out_fd);
  // Puts the tool's own error output ahead of the time-out note, if there is one.
  snap.err = read_all(err_fd) + snap.err;
  ::close(out_fd);
  ::close(err_fd);
  return snap;
}

}  // namespace qnmk::test
