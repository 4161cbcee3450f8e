// End to end: every command that writes a key or seed file, run with a
// fault injected at each step of making that file in turn (the fault shim,
// LD_PRELOAD), and with the process killed right after each step. After a
// failure: exit status 1 naming the path, nothing at the path and nothing
// left in the folder, and a second run succeeds. After a kill: the whole
// file or nothing at the path.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "keytool/fixtures.hpp"
#include "keytool/tool_runner.hpp"
#include "qnmk/platform/os_error.hpp"

#ifndef QNMK_FAULT_SHIM
#error "QNMK_FAULT_SHIM must name the built fault shim"
#endif

namespace qnmk {
namespace {

using test::list_folder;
using test::run_tool;
using test::TempDir;
using test::ToolOptions;
using test::ToolResult;

constexpr int kKilled = 128 + 9;
const std::string kPassword = "a long enough password";

bool is_there(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Environment that loads the shim with one fault; `hidden` takes unnamed
// files away, as a file system without them does.
ToolOptions with_fault(ToolOptions options, const std::string& fault, bool hidden) {
  options.set_env.emplace_back("LD_PRELOAD", QNMK_FAULT_SHIM);
  if (!fault.empty()) options.set_env.emplace_back("QNMK_FAULT", fault);
  if (hidden) options.set_env.emplace_back("QNMK_FAULT_NO_TMPFILE", "1");
  // A sanitizer build wants its runtime first among the loaded libraries;
  // the shim goes before it and hands every call on.
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.set_env.emplace_back("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0");
  return options;
}

// Whether the shim loads and works here; a reason when it does not.
std::string shim_unusable() {
  static const std::string reason = [] {
    TempDir dir;
    const ToolResult r =
        run_tool({"new-key", "--out", dir.file("k")}, with_fault({}, "write:1:" + std::to_string(EDQUOT), false));
    if (r.status == 1 && r.err.find(OsError{EDQUOT}.text()) != std::string::npos) return std::string();
    return "the fault shim cannot be loaded into the tool here (status " + std::to_string(r.status) + "): " + r.err;
  }();
  return reason;
}

bool whole_secret(const std::string& text) { return std::regex_match(text, std::regex("[0-9a-f]{64}\n")); }
bool whole_node_key(const std::string& text) { return text.size() == 117 && text.starts_with("QNMK-SK"); }

// One writer of a new file: how to run it into `path`, and what the whole
// file looks like.
struct Writer {
  std::string name;
  std::function<std::vector<std::string>(const std::string& path, const std::string& scratch)> args;
  bool needs_password = false;
  int writes = 2;  // the text, then its line feed
  std::function<bool(const std::string&)> whole = whole_secret;
};

void PrintTo(const Writer& w, std::ostream* os) { *os << w.name; }

void make_stake_inputs(const std::string& scratch) {
  test::write_file(scratch + "/pay.key", test::secret_hex(7) + "\n");
  test::write_file(scratch + "/coins.json", "[{\"txid\":\"" + std::string(64, 'c') +
                                                R"(","vout":1,"amount_units":5000000000,"kind":"pay","spendable":true}])");
  test::write_file(scratch + "/plain.key", test::secret_hex(9) + "\n");
}

const std::vector<Writer>& writers() {
  static const std::vector<Writer> all = {
      {"NewKey", [](const std::string& p, const std::string&) {
         return std::vector<std::string>{"new-key", "--network", "testnet", "--out", p};
       }},
      {"NewNodeKey",
       [](const std::string& p, const std::string&) {
         return std::vector<std::string>{"new-node-key", "--network", "testnet", "--out", p};
       },
       true, 1, whole_node_key},
      {"EncryptNodeKey",
       [](const std::string& p, const std::string& scratch) {
         return std::vector<std::string>{"encrypt-node-key", "--plain", scratch + "/plain.key", "--out", p};
       },
       true, 1, whole_node_key},
      {"AnnounceKeyNew", [](const std::string& p, const std::string&) {
         return std::vector<std::string>{"announce-key", "new", "--out", p};
       }},
      {"TeamKeyNew", [](const std::string& p, const std::string&) {
         return std::vector<std::string>{"team-key", "new", "--out", p};
       }},
      {"TeamKeyRegtest", [](const std::string& p, const std::string&) {
         return std::vector<std::string>{"team-key", "regtest", "--out", p};
       }},
      {"NewFinalitySeed", [](const std::string& p, const std::string&) {
         return std::vector<std::string>{"new-finality-seed", "--out", p};
       }},
      {"StakeNewFinalitySeed", [](const std::string& p, const std::string& scratch) {
         return std::vector<std::string>{"stake",           "--key",      scratch + "/pay.key", "--coins",
                                         scratch + "/coins.json", "--voter", "02" + std::string(64, 'a'),
                                         "--finality-seed", p,          "--new-finality-seed", "--count", "1"};
       }},
  };
  return all;
}

// A step of making the file: the shim's call kind, which call, and whether
// the file has its name once that call is made.
struct Step {
  std::string call;
  int nth;
  bool named_after;
};

std::vector<Step> steps_of(const Writer& w, bool hidden) {
  std::vector<Step> steps = {{hidden ? "create" : "tmpfile", 1, false}, {"fchmod", 1, false},
                             {"acl_set_fd", 1, false}};
  for (int i = 1; i <= w.writes; ++i) steps.push_back({"write", i, false});
  steps.push_back({"fsync", 1, false});                        // the file
  steps.push_back({hidden ? "renameat2" : "linkat", 1, true});  // its name
  steps.push_back({"fsync", 2, true});                          // the folder
  return steps;
}

class NewFileFaults : public ::testing::TestWithParam<Writer> {};

INSTANTIATE_TEST_SUITE_P(Writers, NewFileFaults, ::testing::ValuesIn(writers()),
                         [](const auto& info) { return info.param.name; });

TEST_P(NewFileFaults, EachStepFailedOrKilledLeavesTheWholeFileOrNothing) {
  if (const std::string why = shim_unusable(); !why.empty()) GTEST_SKIP() << why;
  const Writer& w = GetParam();
  TempDir dir;
  const std::string scratch = dir.file("scratch");
  ASSERT_EQ(::mkdir(scratch.c_str(), 0700), 0);
  make_stake_inputs(scratch);
  ToolOptions plain;
  if (w.needs_password) plain.set_env.emplace_back("QNMK_SERVICE_KEY_PASSWORD", kPassword);

  int n = 0;
  for (const bool hidden : {false, true}) {
    for (const Step& step : steps_of(w, hidden)) {
      for (const bool kill : {false, true}) {
        const int code = step.call == "write" ? ENOSPC : EIO;
        const std::string fault = step.call + ":" + std::to_string(step.nth) + ":" + (kill ? "kill" : std::to_string(code));
        const std::string what = fault + (hidden ? " (hidden name)" : " (unnamed)");
        const std::string folder = dir.file("out" + std::to_string(n++));
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        const std::string path = folder + "/the.key";

        const ToolResult r = run_tool(w.args(path, scratch), with_fault(plain, fault, hidden));
        const auto left = list_folder(folder);
        if (!kill) {
          EXPECT_EQ(r.status, 1) << what << r.err;
          EXPECT_EQ(r.out, "") << what;
          EXPECT_NE(r.err.find("creating " + path + "\n"), std::string::npos) << what << r.err;
          EXPECT_NE(r.err.find(OsError{code}.text()), std::string::npos) << what << r.err;
          EXPECT_TRUE(left.empty()) << what << ": " << (left.empty() ? "" : left[0]);
        } else {
          EXPECT_EQ(r.status, kKilled) << what << r.err;
          EXPECT_EQ(is_there(path), step.named_after) << what;
          if (is_there(path)) {
            EXPECT_TRUE(w.whole(test::read_file(path))) << what;
            EXPECT_EQ(test::file_mode(path), 0600) << what;
          }
          // An unnamed file vanishes with the process; a hidden one is the
          // only thing a kill can leave, and never at the path.
          for (const std::string& name : left) {
            if (name == "the.key") continue;
            EXPECT_TRUE(hidden && name.starts_with(".the.key.") && name.ends_with(".tmp")) << what << ": " << name;
          }
        }

        // The next run: it makes the file when nothing is there, and refuses
        // to replace a whole one.
        const bool was_there = is_there(path);
        const std::string before = was_there ? test::read_file(path) : "";
        const ToolResult again = run_tool(w.args(path, scratch), plain);
        if (was_there) {
          EXPECT_EQ(again.status, 1) << what;
          EXPECT_NE(again.err.find(path + " already exists; refusing to overwrite a key"), std::string::npos)
              << what << again.err;
          EXPECT_EQ(test::read_file(path), before) << what;
        } else {
          EXPECT_EQ(again.status, 0) << what << again.err;
          ASSERT_TRUE(is_there(path)) << what;
          EXPECT_TRUE(w.whole(test::read_file(path))) << what;
          EXPECT_EQ(test::file_mode(path), 0600) << what;
        }
      }
    }
  }
}

TEST(NewFileFaults, WithoutRenameNoReplaceTheHiddenFileIsLinkedAndRemoved) {
  if (const std::string why = shim_unusable(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  const std::string path = dir.file("k");
  const ToolResult r =
      run_tool({"new-key", "--out", path}, with_fault({}, "renameat2:1:" + std::to_string(EINVAL), true));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(list_folder(dir.path()), std::vector<std::string>{"k"});
  EXPECT_TRUE(whole_secret(test::read_file(path)));

  // A failed link is named, and takes the hidden file away with it.
  const std::string second = dir.file("k2");
  const ToolResult failed = run_tool(
      {"new-key", "--out", second},
      with_fault({}, "renameat2:1:" + std::to_string(EINVAL) + ",link:1:" + std::to_string(EIO), true));
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "Error: creating " + second + "\n\nCaused by:\n    " + OsError{EIO}.text() + "\n");
  EXPECT_EQ(list_folder(dir.path()), std::vector<std::string>{"k"});
}

// fund-keys: the folders it makes, then six files. Any failure takes away
// everything the run made, prints nothing, and a second run succeeds.
TEST(FundKeysFaults, AFailureAnywhereLeavesNothingAndPrintsNothing) {
  if (const std::string why = shim_unusable(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  struct Case {
    std::string fault;
    std::string named;  // the path the error names, under --out
  };
  // --out is a/b under a fresh folder: mkdir 1 to 3 make a, a/b and
  // a/b/testnet, fsync 1 to 3 flush their parents; then file k (1 to 6)
  // has its write 2k-1 and 2k, its fsync 3+2k-1 and 3+2k, its link k.
  const std::string eio = std::to_string(EIO), enospc = std::to_string(ENOSPC);
  const std::vector<Case> cases = {
      {"mkdir:1:" + eio, "a/b/testnet"},
      {"mkdir:3:" + eio, "a/b/testnet"},
      {"fsync:2:" + eio, "a/b/testnet"},
      {"tmpfile:1:" + eio, "a/b/testnet/dev-fund-key-1.secret"},
      {"write:7:" + enospc, "a/b/testnet/liquidity-pool-key-1.secret"},
      {"fchmod:5:" + eio, "a/b/testnet/liquidity-pool-key-2.secret"},
      {"acl_set_fd:2:" + eio, "a/b/testnet/dev-fund-key-2.secret"},
      {"linkat:6:" + eio, "a/b/testnet/liquidity-pool-key-3.secret"},
      {"fsync:15:" + eio, "a/b/testnet/liquidity-pool-key-3.secret"},  // the last folder flush
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string base = dir.file("run" + std::to_string(n++));
    ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
    const std::string out = base + "/a/b";
    const ToolResult r = run_tool({"fund-keys", "--network", "testnet", "--out", out}, with_fault({}, c.fault, false));
    EXPECT_EQ(r.status, 1) << c.fault << r.err;
    EXPECT_EQ(r.out, "") << c.fault;
    EXPECT_TRUE(r.err.starts_with("Error: creating " + base + "/" + c.named + "\n")) << c.fault << r.err;
    EXPECT_TRUE(list_folder(base).empty()) << c.fault;

    const ToolResult again = run_tool({"fund-keys", "--network", "testnet", "--out", out});
    EXPECT_EQ(again.status, 0) << c.fault << again.err;
    EXPECT_EQ(list_folder(out + "/testnet").size(), 6u) << c.fault;
  }

  // Killed right after a step (--out exists: mkdir 1 makes testnet, fsync 1
  // flushes it): what is there is whole. With no key file
  // yet the next run succeeds; with some, it refuses the first, writing
  // nothing.
  struct Kill {
    std::string fault;
    std::size_t files;
  };
  for (const Kill& k : {Kill{"mkdir:1:kill", 0}, Kill{"fsync:1:kill", 0}, Kill{"linkat:4:kill", 4}}) {
    const std::string killed_base = dir.file("killed" + std::to_string(n++));
    ASSERT_EQ(::mkdir(killed_base.c_str(), 0700), 0);
    const ToolResult killed =
        run_tool({"fund-keys", "--network", "testnet", "--out", killed_base}, with_fault({}, k.fault, false));
    EXPECT_EQ(killed.status, kKilled) << k.fault;
    EXPECT_EQ(killed.out, "") << k.fault;
    EXPECT_EQ(test::file_mode(killed_base + "/testnet"), 0700) << k.fault;
    const auto names = list_folder(killed_base + "/testnet");
    ASSERT_EQ(names.size(), k.files) << k.fault;
    for (const std::string& name : names) {
      EXPECT_TRUE(whole_secret(test::read_file(killed_base + "/testnet/" + name))) << k.fault << name;
    }
    const ToolResult after = run_tool({"fund-keys", "--network", "testnet", "--out", killed_base});
    if (k.files == 0) {
      EXPECT_EQ(after.status, 0) << k.fault << after.err;
      EXPECT_EQ(list_folder(killed_base + "/testnet").size(), 6u) << k.fault;
    } else {
      EXPECT_EQ(after.status, 1) << k.fault;
      EXPECT_EQ(after.out, "") << k.fault;
      EXPECT_EQ(after.err, "Error: " + killed_base +
                               "/testnet/dev-fund-key-1.secret already exists; refusing to overwrite a key\n")
          << k.fault;
      EXPECT_EQ(list_folder(killed_base + "/testnet"), names) << k.fault;
    }
  }
}

}  // namespace
}  // namespace qnmk
