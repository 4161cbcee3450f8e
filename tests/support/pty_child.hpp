// A child process whose controlling terminal is a fresh pseudo-terminal
// (also its standard input), for tests of what a program does at a
// terminal. The test keeps both ends open, so the terminal's settings can be
// read while the child is stopped and after it is gone. Header-only, so that
// any test suite can include it; it uses gtest's non-fatal checks.
//
// As a job, the body runs as a shell would start it: in a process group of
// its own that is the terminal's foreground group, with a parent (the
// session leader, standing in for the shell) in the same session. Only then
// do SIGTSTP, SIGTTIN and SIGTTOU stop it: the kernel drops them for a
// process group without such a parent.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace qnmk::test {

class PtyChild {
 public:
  enum class Mode { SessionLeader, Job };

  // `body` runs in the child and its result is the child's exit status; it
  // may write a report to `report_fd`.
  explicit PtyChild(const std::function<int(int report_fd)>& body, Mode mode = Mode::SessionLeader) {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) std::abort();
    int report[2], control[2];
    if (::pipe(report) != 0 || ::pipe(control) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      ::close(master_);
      ::close(report[0]);
      ::close(control[0]);
      ::setsid();
      if (::ioctl(slave_, TIOCSCTTY, 0) != 0) ::_exit(120);
      ::dup2(slave_, 0);
      if (mode == Mode::SessionLeader) ::_exit(body(report[1]));
      run_as_job(body, report[1], control[1]);
    }
    ::close(report[1]);
    ::close(control[1]);
    report_ = report[0];
    control_ = control[0];
    job_ = pid_;
    if (mode == Mode::Job && ::read(control_, &job_, sizeof job_) != sizeof job_) ADD_FAILURE() << "no job started";
  }
  ~PtyChild() {
    if (pid_ > 0 && !reaped_) {
      ::kill(job_, SIGKILL);
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
    ::close(slave_);
    ::close(report_);
    ::close(control_);
  }
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  // The process running the body.
  pid_t pid() const { return job_; }

  // Reads what the child shows on the terminal until `text` appears.
  bool wait_for(const std::string& text, int timeout_ms = 10000) { return wait_for_count(text, 1, timeout_ms); }
  // ... until `text` has appeared `count` times in all.
  bool wait_for_count(const std::string& text, std::size_t count, int timeout_ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (occurrences(text) < count) {
      if (std::chrono::steady_clock::now() > end) return false;
      pump(50);
    }
    return true;
  }
  std::size_t occurrences(const std::string& text) const {
    std::size_t n = 0;
    for (auto at = screen_.find(text); at != std::string::npos; at = screen_.find(text, at + text.size())) ++n;
    return n;
  }
  void signal(int sig) { ::kill(job_, sig); }
  void type(const std::string& keys) { EXPECT_EQ(::write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }

  // How many bytes the body's process has read with read() and the like
  // (rchar of /proc/<pid>/io), or none when that cannot be read.
  std::optional<std::uint64_t> bytes_read() const {
    std::ifstream io("/proc/" + std::to_string(job_) + "/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
      if (key == "rchar:") return value;
    }
    return std::nullopt;
  }
  // Waits until it has read `count` bytes in all.
  bool wait_bytes_read(std::uint64_t count, int timeout_ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (bytes_read().value_or(0) < count) {
      if (std::chrono::steady_clock::now() > end) return false;
      pump(20);
    }
    return true;
  }

  // The state letter of /proc/<pid>/stat ('T' when stopped), or 0.
  char state() const {
    std::ifstream stat("/proc/" + std::to_string(job_) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close_paren = all.rfind(')');
    return close_paren == std::string::npos || close_paren + 2 >= all.size() ? 0 : all[close_paren + 2];
  }
  // Waits until the body's process is stopped, reading the terminal meanwhile.
  bool wait_stopped(int timeout_ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (state() != 'T') {
      if (std::chrono::steady_clock::now() > end) return false;
      pump(20);
    }
    return true;
  }

  // Waits for the body to end, reading the terminal meanwhile; its wait status.
  int wait_exit() {
    int status = 0;
    for (int i = 0; i < 400; ++i) {
      pump(25);
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        pump(0);
        if (job_ != pid_ && ::read(control_, &status, sizeof status) != sizeof status) ADD_FAILURE() << "no status";
        return status;
      }
    }
    ADD_FAILURE() << "child did not end";
    return -1;
  }
  std::string report() {
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(report_, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  bool echo_on() const {
    termios t{};
    if (::tcgetattr(slave_, &t) != 0) return false;
    return (t.c_lflag & ECHO) != 0;
  }
  const std::string& screen() const { return screen_; }

 private:
  // In the session leader: starts the body in its own foreground process
  // group, hands its pid and then its wait status to the test, and ends.
  [[noreturn]] static void run_as_job(const std::function<int(int)>& body, int report_fd, int control_fd) {
    int go[2];
    if (::pipe(go) != 0) ::_exit(121);
    const pid_t job = ::fork();
    if (job < 0) ::_exit(122);
    if (job == 0) {
      ::close(go[1]);
      char c;
      if (::read(go[0], &c, 1) != 1) ::_exit(123);  // until it is the foreground group
      ::close(go[0]);
      ::close(control_fd);
      ::_exit(body(report_fd));
    }
    ::close(report_fd);
    ::setpgid(job, job);
    ::signal(SIGTTOU, SIG_IGN);
    if (::tcsetpgrp(0, job) != 0) ::_exit(124);
    if (::write(control_fd, &job, sizeof job) != sizeof job || ::write(go[1], "x", 1) != 1) ::_exit(125);
    int status = 0;
    while (::waitpid(job, &status, 0) < 0) {
    }
    ::_exit(::write(control_fd, &status, sizeof status) == sizeof status ? 0 : 126);
  }

  void pump(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    while (::poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN)) {
      char buf[512];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      screen_.append(buf, static_cast<std::size_t>(n));
      timeout_ms = 0;
    }
  }

  int master_ = -1, slave_ = -1, report_ = -1, control_ = -1;
  pid_t pid_ = -1, job_ = -1;
  bool reaped_ = false;
  std::string screen_;
};

}  // namespace qnmk::test
