#include "qnmk/platform/terminal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace qnmk {

namespace {

// Signals that end the run: the terminal is restored, then the signal takes
// its default action.
constexpr std::array<int, 4> kEndSignals = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};
// Signals that stop the run: the terminal is restored, the process stops,
// and SIGCONT hides the input again and shows the prompt again.
constexpr std::array<int, 3> kStopSignals = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr std::array<int, 8> kAllSignals = {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};
constexpr std::size_t kLineReserve = 256;

// What the signal handlers need; set before the handlers go in, while the
// signals are blocked.
volatile sig_atomic_t g_tty_fd = -1;
// Whether the terminal has echo off right now (the handlers put the saved
// settings back only then), and whether the session wants it off.
volatile sig_atomic_t g_echo_off = 0;
volatile sig_atomic_t g_want_hidden = 0;
// Whether the prompt has been shown; a resumption shows it again.
volatile sig_atomic_t g_prompted = 0;
termios g_saved_termios;
termios g_hidden_termios;
const char* g_prompt = nullptr;
std::size_t g_prompt_len = 0;

sigset_t all_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kAllSignals) sigaddset(&set, s);
  return set;
}

void write_all_raw(int fd, const char* p, std::size_t n) noexcept {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Puts the saved settings back if echo is off. Unread input is discarded
// when the process stops, so that the shell, which reads the terminal
// next, never gets a piece of the password.
void show_input(int how) noexcept {
  const int fd = g_tty_fd;
  if (fd >= 0 && g_echo_off) {
    ::tcsetattr(fd, how, &g_saved_termios);
    g_echo_off = 0;
  }
}

// Signal `sig` with its default action, from inside its handler.
void take_default_action(int sig) noexcept {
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

extern "C" void restore_terminal_and_reraise(int sig) {
  show_input(TCSANOW);
  take_default_action(sig);
}

// Whether the input is to be hidden now: the session wants it so and the
// process is in the terminal's foreground. In the background nothing is
// touched; reading there stops the process (SIGTTIN).
bool may_hide_input(int fd) noexcept { return fd >= 0 && g_want_hidden && ::tcgetpgrp(fd) == ::getpgrp(); }

// Echo off again, and the prompt again if it was shown: the user may have
// seen the shell meanwhile, and input not yet read was discarded.
void hide_input_again(int fd) noexcept {
  g_echo_off = 1;
  ::tcsetattr(fd, TCSANOW, &g_hidden_termios);
  if (g_prompted) write_all_raw(fd, g_prompt, g_prompt_len);
}

extern "C" void restore_terminal_and_stop(int sig) {
  const int saved_errno = errno;
  const int fd = g_tty_fd;
  // Only the foreground can have turned echo off: a process in the
  // background waits in its first change of the settings (SIGTTOU, this
  // handler) and must not flush what the shell's user typed.
  if (fd >= 0 && ::tcgetpgrp(fd) == ::getpgrp()) show_input(TCSAFLUSH);
  else g_echo_off = 0;
  take_default_action(sig);  // stops here until SIGCONT
  // Catch the next one too; one that comes meanwhile waits until this
  // handler returns.
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, sig);
  ::sigprocmask(SIG_BLOCK, &just_this, nullptr);
  struct sigaction again {};
  again.sa_handler = restore_terminal_and_stop;
  again.sa_mask = all_signals();
  ::sigaction(sig, &again, nullptr);
  // Back from the stop, or never stopped: the kernel drops a stop signal
  // for a process group that no shell looks after (a command that
  // `ssh -t` starts, say). Either way the input is hidden again here;
  // SIGCONT, blocked while this runs, then finds nothing left to do.
  if (may_hide_input(fd)) hide_input_again(fd);
  errno = saved_errno;
}

// Resumed without this program's stop handler (SIGSTOP, say), while the
// input is to be hidden: when echo is on again (the shell's settings),
// it goes off and the prompt is shown again. A SIGCONT that finds echo off
// changes nothing.
extern "C" void on_resume(int) {
  const int saved_errno = errno;
  const int fd = g_tty_fd;
  termios now{};
  if (may_hide_input(fd) && ::tcgetattr(fd, &now) == 0 && (now.c_lflag & ECHO) != 0) hide_input_again(fd);
  errno = saved_errno;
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

// Blocks the signals the session handles while it lives.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    const sigset_t set = all_signals();
    ::sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsBlocked() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

// The open terminal with echo off; its destructor puts back the settings
// and the signal handlers, then closes it.
class HiddenSession {
 public:
  HiddenSession() = default;
  HiddenSession(const HiddenSession&) = delete;
  HiddenSession& operator=(const HiddenSession&) = delete;
  ~HiddenSession() {
    {
      // With the signals held, a handler cannot hide the input again
      // between the restore and the old handlers coming back; signals that
      // arrive meanwhile go to those.
      SignalsBlocked blocked;
      g_want_hidden = 0;
      show_input(TCSANOW);
      g_tty_fd = -1;
      g_prompted = 0;
      for (std::size_t i = 0; i < kAllSignals.size(); ++i) {
        if (installed_[i]) ::sigaction(kAllSignals[i], &old_[i], nullptr);
      }
    }
    if (fd_ >= 0) ::close(fd_);
  }

  std::expected<void, OsError> open(std::string_view prompt) {
    do {
      fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) return std::unexpected(last_os_error());
    if (::tcgetattr(fd_, &saved_) != 0) return std::unexpected(last_os_error());

    {
      SignalsBlocked blocked;
      g_saved_termios = saved_;
      g_hidden_termios = saved_;
      g_hidden_termios.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      g_prompt = prompt.data();
      g_prompt_len = prompt.size();
      g_prompted = 0;
      g_echo_off = 0;
      g_want_hidden = 0;
      g_tty_fd = fd_;
      install(kEndSignals, restore_terminal_and_reraise, true);
      install(kStopSignals, restore_terminal_and_stop, true);
      // Ignoring SIGCONT does not keep a process stopped, so it is caught
      // whatever its handler.
      install(std::array<int, 1>{SIGCONT}, on_resume, false);
    }

    // The handlers restore the settings from here on. Started in the
    // background, the change stops the process (SIGTTOU) until it is
    // brought to the foreground.
    g_want_hidden = 1;
    for (;;) {
      g_echo_off = 1;
      if (::tcsetattr(fd_, TCSANOW, &g_hidden_termios) == 0) break;
      if (errno != EINTR) return std::unexpected(last_os_error());
    }
    // Shown with the signals held, so that a stop comes either before the
    // prompt (which then shows once, after the resumption) or after it (and
    // the resumption shows it again), never halfway.
    SignalsBlocked blocked;
    if (auto shown = write_all(fd_, prompt); !shown) return std::unexpected(shown.error());
    g_prompted = 1;
    return {};
  }

  int fd() const noexcept { return fd_; }

 private:
  // With keep_ignored, a signal that is ignored stays ignored.
  template <std::size_t N>
  void install(const std::array<int, N>& signals, void (*handler)(int), bool keep_ignored) {
    for (int sig : signals) {
      std::size_t i = 0;
      while (kAllSignals[i] != sig) ++i;
      struct sigaction current {};
      if (::sigaction(sig, nullptr, &current) != 0) continue;
      if (keep_ignored && current.sa_handler == SIG_IGN) continue;
      struct sigaction sa {};
      sa.sa_handler = handler;
      sa.sa_mask = all_signals();  // no SA_RESTART: a read in progress returns EINTR
      if (::sigaction(sig, &sa, &old_[i]) == 0) installed_[i] = true;
    }
  }

  int fd_ = -1;
  termios saved_{};
  std::array<struct sigaction, kAllSignals.size()> old_{};
  std::array<bool, kAllSignals.size()> installed_{};
};

}  // namespace

bool stdin_is_terminal() noexcept { return ::isatty(0) == 1; }

std::expected<SecretBuffer, OsError> read_hidden_line(std::string_view prompt) {
  HiddenSession session;
  if (auto opened = session.open(prompt); !opened) return std::unexpected(opened.error());

  // One byte at a time, straight into the secret buffer: no other copy of
  // the line is made. A stop and resumption in between keeps what was read.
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
