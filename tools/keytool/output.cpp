#include "output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "qnmk/platform/os_error.hpp"

namespace qnmk::keytool {

namespace {

// The errno of standard output's first failure; 0 while it has none.
int g_out_error = 0;
bool g_out_closed = false;

void note_out_failure() noexcept {
  if (g_out_error == 0) g_out_error = errno != 0 ? errno : EIO;
}

void flush_out() noexcept {
  if (g_out_error != 0 || g_out_closed) return;
  errno = 0;
  if (std::fflush(stdout) != 0) note_out_failure();
}

}  // namespace

void guard_standard_streams() noexcept {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) g_out_error = EBADF;
    // The lowest free number is this one: those below it are open by now.
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0 && null_fd != fd) ::close(null_fd);
  }
}

void print_out(std::string_view text) {
  if (g_out_error != 0 || g_out_closed || text.empty()) return;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) note_out_failure();
}

void print_err(std::string_view text) {
  flush_out();
  std::fwrite(text.data(), 1, text.size(), stderr);
}

Result<void> standard_output_status() {
  if (g_out_error == 0) return {};
  return fail_message("writing standard output: " + OsError{g_out_error}.text());
}

Result<void> close_standard_output() {
  flush_out();
  if (!g_out_closed) {
    g_out_closed = true;
    // The buffer is empty now, so the stream itself has nothing left to
    // write; closing the descriptor reports what a file system kept back.
    if (::close(STDOUT_FILENO) != 0 && errno != EINTR) note_out_failure();
  }
  return standard_output_status();
}

}  // namespace qnmk::keytool
