// End to end on a full file system: a tiny tmpfs, mounted by the test (it
// needs root), filled by the tool's own commands until a write fails. The
// failure names the file and leaves nothing at its path; once there is room
// again the same command succeeds.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "keytool/tool_runner.hpp"

namespace qnmk {
namespace {

using test::list_folder;
using test::run_tool;
using test::TempDir;
using test::ToolOptions;
using test::ToolResult;

const std::string kNoSpace = "No space left on device (os error 28)";

// A tmpfs of `kib` KiB on a fresh folder, unmounted when the object goes.
class TinyTmpfs {
 public:
  explicit TinyTmpfs(int kib) {
    if (::geteuid() != 0) {
      why_not_ = "mounting a tmpfs needs root";
      return;
    }
    const std::string options = "size=" + std::to_string(kib) + "k,mode=0700";
    if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      why_not_ = std::string("mounting a tmpfs failed: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~TinyTmpfs() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  TinyTmpfs(const TinyTmpfs&) = delete;
  TinyTmpfs& operator=(const TinyTmpfs&) = delete;

  const std::string& why_not() const { return why_not_; }
  std::string file(const std::string& name) const { return dir_.file(name); }
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string why_not_;
};

bool whole_secret(const std::string& text) { return std::regex_match(text, std::regex("[0-9a-f]{64}\n")); }

ToolOptions with_password() {
  ToolOptions o;
  o.set_env.emplace_back("QNMK_SERVICE_KEY_PASSWORD", "a long enough password");
  return o;
}

// Fills the file system with new-key files until one fails; gives their
// paths, the failed one last.
std::vector<std::string> fill_with_keys(const TinyTmpfs& fs) {
  std::vector<std::string> made;
  for (int i = 0; i < 1000; ++i) {
    const std::string path = fs.file("fill-" + std::to_string(i) + ".key");
    made.push_back(path);
    const ToolResult r = run_tool({"new-key", "--out", path});
    if (r.status != 0) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Error: creating " + path + "\n\nCaused by:\n    " + kNoSpace + "\n");
      return made;
    }
  }
  ADD_FAILURE() << "the file system never filled up";
  return made;
}

TEST(FullDisk, EveryWriterFailsNamingTheFileAndLeavesNothing) {
  TinyTmpfs fs(64);
  if (!fs.why_not().empty()) GTEST_SKIP() << fs.why_not();

  auto made = fill_with_keys(fs);
  ASSERT_GE(made.size(), 2u);
  const std::string failed = made.back();
  made.pop_back();
  // Every key made before is whole; nothing but them is there.
  for (const std::string& p : made) EXPECT_TRUE(whole_secret(test::read_file(p))) << p;
  EXPECT_EQ(list_folder(fs.path()).size(), made.size());

  struct Case {
    std::string name;
    std::vector<std::string> args;
    ToolOptions options;
    std::string named;  // the path the error names
  };
  const std::string out = fs.file("out");
  const std::vector<Case> cases = {
      {"new-key", {"new-key", "--out", out}, {}, out},
      {"new-node-key", {"new-node-key", "--out", out}, with_password(), out},
      {"announce-key new", {"announce-key", "new", "--out", out}, {}, out},
      {"team-key new", {"team-key", "new", "--out", out}, {}, out},
      {"team-key regtest", {"team-key", "regtest", "--out", out}, {}, out},
      {"new-finality-seed", {"new-finality-seed", "--out", out}, {}, out},
      {"fund-keys", {"fund-keys", "--network", "testnet", "--out", fs.file("funds")}, {},
       fs.file("funds/testnet/dev-fund-key-1.secret")},
  };
  for (const Case& c : cases) {
    const ToolResult r = run_tool(c.args, c.options);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_NE(r.err.find("Error: creating " + c.named + "\n"), std::string::npos) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(kNoSpace), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(list_folder(fs.path()).size(), made.size()) << c.name;  // nothing at out, no folder left
  }

  // With room again, the failed run succeeds.
  ASSERT_EQ(::unlink(made.back().c_str()), 0);
  const ToolResult retry = run_tool({"new-key", "--out", failed});
  EXPECT_EQ(retry.status, 0) << retry.err;
  EXPECT_TRUE(whole_secret(test::read_file(failed)));
}

TEST(FullDisk, FundKeysOnANearlyFullDiskWritesAllOrNothing) {
  TinyTmpfs fs(64);
  if (!fs.why_not().empty()) GTEST_SKIP() << fs.why_not();
  auto made = fill_with_keys(fs);
  ASSERT_GE(made.size(), 7u);
  made.pop_back();
  // Room for three key files: the dev fund's fit, the pool's do not.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(::unlink(made.back().c_str()), 0);
    made.pop_back();
  }
  const std::string out = fs.file("funds");
  const ToolResult r = run_tool({"fund-keys", "--network", "testnet", "--out", out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");  // no address is shown whose keys are not all on disk
  EXPECT_EQ(r.err, "Error: creating " + out + "/testnet/liquidity-pool-key-1.secret\n\nCaused by:\n    " + kNoSpace +
                       "\n");
  EXPECT_EQ(list_folder(fs.path()).size(), made.size());  // the dev fund's files and the folders are gone

  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(::unlink(made.back().c_str()), 0);
    made.pop_back();
  }
  const ToolResult retry = run_tool({"fund-keys", "--network", "testnet", "--out", out});
  EXPECT_EQ(retry.status, 0) << retry.err;
  const auto names = list_folder(out + "/testnet");
  EXPECT_EQ(names.size(), 6u);
  for (const std::string& n : names) EXPECT_TRUE(whole_secret(test::read_file(out + "/testnet/" + n))) << n;
}

}  // namespace
}  // namespace qnmk
