#include "qnmk/platform/terminal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>

namespace qnmk {

namespace {

constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};
constexpr std::size_t kLineReserve = 256;

// What the signal handler needs; set before the handlers go in.
volatile sig_atomic_t g_tty_fd = -1;
termios g_saved_termios;

extern "C" void restore_terminal_and_reraise(int sig) {
  const int fd = g_tty_fd;
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &g_saved_termios);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
}

std::expected<void, OsError> write_all(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// The open terminal with echo off; its destructor puts back the settings
// and the signal handlers, then closes it.
class HiddenSession {
 public:
  HiddenSession() = default;
  HiddenSession(const HiddenSession&) = delete;
  HiddenSession& operator=(const HiddenSession&) = delete;
  ~HiddenSession() {
    if (echo_off_) ::tcsetattr(fd_, TCSANOW, &saved_);
    g_tty_fd = -1;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      if (installed_[i]) ::sigaction(kSignals[i], &old_[i], nullptr);
    }
    if (fd_ >= 0) ::close(fd_);
  }

  std::expected<void, OsError> open() {
    do {
      fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) return std::unexpected(last_os_error());
    if (::tcgetattr(fd_, &saved_) != 0) return std::unexpected(last_os_error());

    g_saved_termios = saved_;
    g_tty_fd = fd_;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      struct sigaction current {};
      if (::sigaction(kSignals[i], nullptr, &current) != 0) continue;
      if (current.sa_handler == SIG_IGN) continue;  // an ignored signal stays ignored
      struct sigaction sa {};
      sa.sa_handler = restore_terminal_and_reraise;
      sigemptyset(&sa.sa_mask);
      for (int s : kSignals) sigaddset(&sa.sa_mask, s);
      if (::sigaction(kSignals[i], &sa, &old_[i]) == 0) installed_[i] = true;
    }

    termios hidden = saved_;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (::tcsetattr(fd_, TCSANOW, &hidden) != 0) return std::unexpected(last_os_error());
    echo_off_ = true;
    return {};
  }

  int fd() const noexcept { return fd_; }

 private:
  int fd_ = -1;
  termios saved_{};
  bool echo_off_ = false;
  std::array<struct sigaction, kSignals.size()> old_{};
  std::array<bool, kSignals.size()> installed_{};
};

}  // namespace

bool stdin_is_terminal() noexcept { return ::isatty(0) == 1; }

std::expected<SecretBuffer, OsError> read_hidden_line(std::string_view prompt) {
  HiddenSession session;
  if (auto opened = session.open(); !opened) return std::unexpected(opened.error());
  if (auto shown = write_all(session.fd(), prompt); !shown) return std::unexpected(shown.error());

  // One byte at a time, straight into the secret buffer: no other copy of
  // the line is made.
  SecretBuffer line(kLineReserve);
  for (;;) {
    std::uint8_t c = 0;
    const ssize_t n = ::read(session.fd(), &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0 || c == '\n') break;
    line.push_back(c);
  }
  if (!line.empty() && line.data()[line.size() - 1] == '\r') line.resize(line.size() - 1);
  // The user's Enter was not echoed.
  (void)write_all(session.fd(), "\n");
  return line;
}

}  // namespace qnmk
