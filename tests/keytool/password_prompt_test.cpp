// The tool at its password prompts, driven through a pseudo-terminal: a
// quit signal there leaves no core file behind, and a stop there (Ctrl-Z,
// then resuming) neither shows the rest of the password nor loses what was
// typed before.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "keytool/tool_runner.hpp"
#include "qnmk/wallet_core/node_key_file.hpp"
#include "support/pty_child.hpp"

namespace qnmk {
namespace {

using test::PtyChild;
using test::TempDir;

constexpr const char* kFirstPrompt = "New password for the node key file: ";
constexpr const char* kSecondPrompt = "The same password again: ";

// The body of a child that runs `new-node-key --out <out>` in `folder`,
// with core files allowed, its two output streams sent to `log`.
std::function<int(int)> new_node_key_in(const std::string& folder, const std::string& out, const std::string& log) {
  return [=](int) {
    if (::chdir(folder.c_str()) != 0) return 90;
    rlimit any{RLIM_INFINITY, RLIM_INFINITY};
    (void)::setrlimit(RLIMIT_CORE, &any);
    const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(log_fd, 1);
    ::dup2(log_fd, 2);
    ::unsetenv("QNMK_SERVICE_KEY_PASSWORD");
    ::execl(QNMK_KEYTOOL_BIN, QNMK_KEYTOOL_BIN, "new-node-key", "--network", "testnet", "--out", out.c_str(),
            static_cast<char*>(nullptr));
    return 91;
  };
}

// The soft and hard core size limits /proc/<pid>/limits shows.
std::string core_limits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("Max core file size")) {
      std::istringstream words(line.substr(18));
      std::string soft, hard;
      words >> soft >> hard;
      return soft + " " + hard;
    }
  }
  return "?";
}

TEST(PasswordPrompt, QuitAtTheSecondPromptDumpsNoCore) {
  TempDir dir, logs;
  const std::string work = dir.file("work");
  std::filesystem::create_directory(work);
  PtyChild child(new_node_key_in(work, "node.key", logs.file("log")));
  ASSERT_TRUE(child.wait_for(kFirstPrompt));
  child.type("the first password\n");
  ASSERT_TRUE(child.wait_for(kSecondPrompt)) << child.screen();
  EXPECT_EQ(core_limits(child.pid()), "0 0");
  child.type("\x1c");  // Ctrl-\ sends SIGQUIT
  const int status = child.wait_exit();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGQUIT);
  EXPECT_FALSE(WCOREDUMP(status)) << "a core holding the first password was dumped";
  EXPECT_TRUE(std::filesystem::is_empty(work)) << "the folder holds a file";
  EXPECT_TRUE(child.echo_on());
}

TEST(PasswordPrompt, CtrlZAndResumingKeepsThePasswordHidden) {
  TempDir dir;
  const std::string out = dir.file("node.key");
  PtyChild child(new_node_key_in(dir.path(), out, dir.file("log")), PtyChild::Mode::Job);
  ASSERT_TRUE(child.wait_for(kFirstPrompt));
  // The tool is not dumpable: only a root test can follow what it reads.
  const auto before = child.bytes_read();
  if (!before) GTEST_SKIP() << "cannot read /proc/<pid>/io of the tool (not dumpable) without root";
  child.type("part one \x04");  // handed over without ending the line
  ASSERT_TRUE(child.wait_bytes_read(*before + 9));
  child.type("\x1a");  // Ctrl-Z
  ASSERT_TRUE(child.wait_stopped()) << "Ctrl-Z did not stop the tool";
  EXPECT_TRUE(child.echo_on()) << "the shell would get a terminal with echo off";
  child.signal(SIGCONT);  // what `fg` sends
  ASSERT_TRUE(child.wait_for_count(kFirstPrompt, 2)) << "no prompt after resuming: " << child.screen();
  EXPECT_FALSE(child.echo_on()) << "the rest of the password would show";
  child.type("part two\n");
  ASSERT_TRUE(child.wait_for(kSecondPrompt)) << child.screen();
  EXPECT_FALSE(child.echo_on());
  child.type("part one part two\n");
  const int status = child.wait_exit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << test::read_file(dir.file("log"));
  EXPECT_EQ(child.screen().find("part"), std::string::npos) << child.screen();
  EXPECT_TRUE(child.echo_on());

  // Both prompts took the same whole password: the file opens with it.
  const std::string file = test::read_file(out);
  const auto secret = decrypt_node_key_file(
      ByteView(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()), Network::Testnet, "part one part two");
  EXPECT_TRUE(secret.has_value());
}

}  // namespace
}  // namespace qnmk
