#include "qnmk/platform/terminal.hpp"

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
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "support/pty_child.hpp"

namespace qnmk {
namespace {

using test::PtyChild;

int report_line(int fd) {
  auto line = read_hidden_line("Secret please: ");
  if (!line) return 3;
  const std::string_view v = line->view();
  return ::write(fd, v.data(), v.size()) == ssize_t(v.size()) ? 0 : 4;
}

TEST(HiddenLine, ReadsOneLineWithoutEchoAndRestoresTheTerminal) {
  PtyChild child([](int fd) { return stdin_is_terminal() ? report_line(fd) : 5; });
  ASSERT_TRUE(child.wait_for("Secret please: "));
  EXPECT_FALSE(child.echo_on());
  child.type("hunter2 x\n");
  const int status = child.wait_exit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(child.report(), "hunter2 x");
  EXPECT_EQ(child.screen().find("hunter2"), std::string::npos) << child.screen();
  EXPECT_NE(child.screen().find("Secret please: \r\n"), std::string::npos) << child.screen();  // the echoed newline
  EXPECT_TRUE(child.echo_on());
}

TEST(HiddenLine, CarriageReturnLineEndingAndEndOfInput) {
  PtyChild crlf(report_line);
  ASSERT_TRUE(crlf.wait_for("Secret please: "));
  crlf.type("abc\r\n");  // ICRNL makes the CR a newline: the line is "abc"
  ASSERT_TRUE(WIFEXITED(crlf.wait_exit()));
  EXPECT_EQ(crlf.report(), "abc");

  // Without ICRNL the Enter key's CR reaches the line: a CR right before
  // the line feed is dropped, one inside the line is kept.
  for (const auto& [typed, want] : {std::pair<std::string, std::string>{"abc\r\n", "abc"}, {"a\rb\n", "a\rb"}}) {
    PtyChild raw_cr([](int fd) {
      termios t{};
      if (::tcgetattr(0, &t) != 0) return 8;
      t.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
      if (::tcsetattr(0, TCSANOW, &t) != 0) return 9;
      return report_line(fd);
    });
    ASSERT_TRUE(raw_cr.wait_for("Secret please: "));
    raw_cr.type(typed);
    const int status = raw_cr.wait_exit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(raw_cr.report(), want);
  }

  // Ctrl-D after some characters hands them over without ending the line:
  // nothing typed is cut off, the line ends at Enter.
  PtyChild partial(report_line);
  ASSERT_TRUE(partial.wait_for("Secret please: "));
  partial.type("ab\x04");
  partial.type("cd\n");
  ASSERT_TRUE(WIFEXITED(partial.wait_exit()));
  EXPECT_EQ(partial.report(), "abcd");
  EXPECT_TRUE(partial.echo_on());

  PtyChild eof(report_line);
  ASSERT_TRUE(eof.wait_for("Secret please: "));
  eof.type("\x04");  // Ctrl-D on an empty line: end of input, an empty line
  const int status = eof.wait_exit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(eof.report(), "");
  EXPECT_TRUE(eof.echo_on());
}

TEST(HiddenLine, InterruptAtThePromptRestoresEchoAndStillKills) {
  PtyChild child(report_line);
  ASSERT_TRUE(child.wait_for("Secret please: "));
  EXPECT_FALSE(child.echo_on());
  child.type("half typed\x03");  // Ctrl-C
  const int status = child.wait_exit();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_TRUE(child.echo_on());
  EXPECT_EQ(child.screen().find("half"), std::string::npos);
}

TEST(HiddenLine, TerminationSignalRestoresEcho) {
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
    PtyChild child(report_line);
    ASSERT_TRUE(child.wait_for("Secret please: "));
    EXPECT_FALSE(child.echo_on());
    child.signal(sig);
    const int status = child.wait_exit();
    ASSERT_TRUE(WIFSIGNALED(status)) << sig;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_TRUE(child.echo_on()) << sig;
  }
}

TEST(HiddenLine, PreviousHandlersComeBackAndIgnoredSignalsStayIgnored) {
  PtyChild child([](int fd) {
    struct sigaction custom {};
    custom.sa_handler = [](int) {};
    sigemptyset(&custom.sa_mask);
    ::sigaction(SIGTERM, &custom, nullptr);
    ::signal(SIGINT, SIG_IGN);
    const int rc = report_line(fd);
    struct sigaction now {};
    ::sigaction(SIGTERM, nullptr, &now);
    if (now.sa_handler != custom.sa_handler) return 6;
    ::sigaction(SIGINT, nullptr, &now);
    if (now.sa_handler != SIG_IGN) return 7;
    return rc;
  });
  ASSERT_TRUE(child.wait_for("Secret please: "));
  child.type("\x03");  // ignored: the prompt goes on
  child.type("pw\n");
  const int status = child.wait_exit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(child.report(), "pw");
  EXPECT_TRUE(child.echo_on());
}

// Job control at the prompt: a stop puts the terminal's settings back (the
// shell then owns a terminal with echo on), and on resumption echo goes off
// again and the prompt is shown again. What was read before the stop stays.
TEST(HiddenLine, StopAtThePromptRestoresEchoAndResumingHidesItAgain) {
  for (const int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    SCOPED_TRACE(::strsignal(sig));
    PtyChild child(report_line, PtyChild::Mode::Job);
    ASSERT_TRUE(child.wait_for("Secret please: "));
    EXPECT_FALSE(child.echo_on());
    const auto before = child.bytes_read();
    ASSERT_TRUE(before) << "cannot read /proc/<pid>/io";
    child.type("first half \x04");  // Ctrl-D hands these over without ending the line
    ASSERT_TRUE(child.wait_bytes_read(*before + 11));
    child.signal(sig);
    ASSERT_TRUE(child.wait_stopped()) << "the signal did not stop the child";
    EXPECT_TRUE(child.echo_on()) << "echo is still off while the child is stopped";
    child.signal(SIGCONT);
    ASSERT_TRUE(child.wait_for_count("Secret please: ", 2)) << "no prompt after resuming: " << child.screen();
    EXPECT_FALSE(child.echo_on()) << "echo is on again after resuming";
    child.type("second half\n");
    const int status = child.wait_exit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(child.report(), "first half second half");
    EXPECT_EQ(child.screen().find("half"), std::string::npos) << child.screen();
    EXPECT_TRUE(child.echo_on());
  }
}

// Ctrl-Z typed at the terminal: the kernel stops the whole foreground job.
// Stopped and resumed twice, the prompt comes back each time; the handlers
// in place before (default, or ignored) come back afterwards.
TEST(HiddenLine, CtrlZTwiceAndTheHandlersComeBack) {
  PtyChild child(
      [](int fd) {
        ::signal(SIGTTOU, SIG_IGN);
        const int rc = report_line(fd);
        struct sigaction now {};
        for (int sig : {SIGTSTP, SIGTTIN, SIGCONT}) {
          ::sigaction(sig, nullptr, &now);
          if (now.sa_handler != SIG_DFL) return 10 + sig;
        }
        ::sigaction(SIGTTOU, nullptr, &now);
        return now.sa_handler == SIG_IGN ? rc : 9;
      },
      PtyChild::Mode::Job);
  ASSERT_TRUE(child.wait_for("Secret please: "));
  for (std::size_t round = 2; round <= 3; ++round) {
    child.type("\x1a");  // Ctrl-Z
    ASSERT_TRUE(child.wait_stopped());
    EXPECT_TRUE(child.echo_on());
    child.signal(SIGCONT);
    ASSERT_TRUE(child.wait_for_count("Secret please: ", round)) << child.screen();
    EXPECT_FALSE(child.echo_on());
  }
  child.type("pw\n");
  const int status = child.wait_exit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(child.report(), "pw");
  EXPECT_TRUE(child.echo_on());
}

// An ignored stop signal stays ignored: the prompt goes on.
TEST(HiddenLine, IgnoredStopSignalsStayIgnored) {
  PtyChild child(
      [](int fd) {
        ::signal(SIGTSTP, SIG_IGN);
        return report_line(fd);
      },
      PtyChild::Mode::Job);
  ASSERT_TRUE(child.wait_for("Secret please: "));
  child.signal(SIGTSTP);
  child.type("pw\n");
  const int status = child.wait_exit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(child.report(), "pw");
  EXPECT_EQ(child.occurrences("Secret please: "), 1u);
}

// A session leader on its terminal (as `ssh -t host cmd` starts a command)
// has no shell to stop for it: the kernel drops the stop signal. Ctrl-Z there
// must not leave echo on for the rest of the password; the prompt shows
// again, since what was typed and not yet handed over is gone.
TEST(HiddenLine, CtrlZThatCannotStopKeepsTheInputHidden) {
  PtyChild child(report_line);
  ASSERT_TRUE(child.wait_for("Secret please: "));
  child.type("\x1a");  // Ctrl-Z
  ASSERT_TRUE(child.wait_for_count("Secret please: ", 2)) << "no prompt after Ctrl-Z: " << child.screen();
  EXPECT_FALSE(child.echo_on()) << "the rest of the password would show";
  child.type("hunter2\n");
  const int status = child.wait_exit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(child.report(), "hunter2");
  EXPECT_EQ(child.screen().find("hunter2"), std::string::npos) << child.screen();
  EXPECT_TRUE(child.echo_on());
}

// A SIGCONT while the prompt runs and nothing was stopped changes nothing:
// the prompt is not shown again and what was handed over stays.
TEST(HiddenLine, ContinueWithoutAStopChangesNothing) {
  PtyChild child(report_line, PtyChild::Mode::Job);
  ASSERT_TRUE(child.wait_for("Secret please: "));
  const auto before = child.bytes_read();
  ASSERT_TRUE(before) << "cannot read /proc/<pid>/io";
  child.type("ab\x04");  // handed over without ending the line
  ASSERT_TRUE(child.wait_bytes_read(*before + 2));
  child.signal(SIGCONT);
  child.type("cd\n");
  const int status = child.wait_exit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(child.report(), "abcd");
  EXPECT_EQ(child.occurrences("Secret please: "), 1u) << child.screen();
  EXPECT_TRUE(child.echo_on());
}

TEST(HiddenLine, NoControllingTerminalIsAnError) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setsid();  // a new session has no controlling terminal
    auto line = read_hidden_line("x: ");
    ::_exit(!line && line.error().code == ENXIO ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace qnmk
