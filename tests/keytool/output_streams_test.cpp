// The run as a whole, through the built binary: standard output that cannot
// be written, the order of the two streams in one file, key files that
// never end, and failures that escape a handler.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "keytool/fixtures.hpp"
#include "keytool/tool_runner.hpp"
#include "qnmk/common/hex.hpp"
#include "qnmk/consensus/address.hpp"
#include "qnmk/wallet_core/keys.hpp"
#include "team_key.hpp"

namespace qnmk {
namespace {

using test::run_tool;
using test::TempDir;
using test::ToolOptions;
using test::ToolResult;

#if defined(__SANITIZE_ADDRESS__)
// GCC defines the macro tested above when it builds with AddressSanitizer. The constant lets
// bounded() choose its limit with a plain if, so both branches are compiled in every build.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// An Ed25519 seed whose public key no network trusts (RFC 8032, TEST 1).
constexpr const char* kOtherSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// 66 hex digits, the length of a 33-byte compressed public key with its 02 prefix. The stake runs
// pass it as --voter.
const std::string kVoter = "02" + std::string(64, 'a');
// 64 hex digits, used both as the post that team-hide names and as the transaction part of the
// --anchor value.
const std::string kPostId = std::string(64, 'b');

// Every input file a command of the table reads, and fresh paths for the
// files and folders it makes.
struct Inputs {
  // Must stay the first member: members are initialized in declaration order, and the path
  // initializers below call dir.file().
  TempDir dir;
  std::string team_key = dir.file("regtest-team.key");
  std::string other_team_key = dir.file("other-team.key");
  std::string announce_key = dir.file("announce.key");
  std::string pay = dir.file("pay.key");
  std::string node = dir.file("node.key");
  std::string coins = dir.file("coins.json");
  std::string seed = dir.file("seed");
  // In order of request, so a test can note the size before a run and then look at just the paths
  // that run was given.
  std::vector<std::string> made;

  Inputs() {
    // This key lets team-sign and team-hide work on regtest. The other team key holds kOtherSeed
    // instead, which makes team-sign on testnet print its note about trust.
    test::write_file(team_key, hex_encode(keytool::regtest_team_seed().view()) + "\n");
    test::write_file(other_team_key, std::string(kOtherSeed) + "\n");
    test::write_file(announce_key, std::string(kOtherSeed) + "\n", 0600);
    test::write_file(pay, test::secret_hex(7) + "\n");
    test::write_file(node, test::secret_hex(3) + "\n");
    // A one-element JSON array. The stake runs and the node-record runs with --coins all read this
    // same coin, and no run here rewrites the file except the out-of-memory test.
    test::write_file(coins, "[{\"txid\":\"" + std::string(64, 'c') +
                                R"(","vout":1,"amount_units":5000000000,"kind":"pay","spendable":true}])");
    test::write_file(seed, std::string(64, '1') + "\n");
  }

  // A path where nothing is yet; remembered in `made`.
  std::string fresh() {
    // The name is built before the push, so it uses the old size: the first path is new-0, the
    // next new-1. The growing count keeps paths distinct within one Inputs, and no file is created
    // here.
    made.push_back(dir.file("new-" + std::to_string(made.size())));
    return made.back();
  }
};

// A regtest address for the key made from secret 9, apart from the paying key (7) and the node key
// (3), so the three roles don't share a key.
std::string reward_address() {
  return *address_of(lock_hash(single_key_condition(public_key_of(test::secret_of(9)))),
                     network_params(Network::Regtest));
}

// Unix time one day ahead, as decimal text: at second 1000 it would give 87400. It is worked out
// at each call, because a fixed date would one day be in the past and announce-sign needs a time
// still to come.
std::string expires_soon() { return std::to_string(static_cast<long long>(::time(nullptr)) + 86400); }

// The arguments are a function and not a ready list because building them may call fresh(), which
// must happen once for each run and on the Inputs of the test that runs it.
struct Command {
  const char* name;
  std::function<std::vector<std::string>(Inputs&)> args;
};

// Every command, and help, each in a run that succeeds and prints on
// standard output.
std::vector<Command> commands() {
  // The lambdas capture nothing and get their Inputs when called, so the returned table holds no
  // reference to any test's folder.
  return {
      {"new-key", [](Inputs& in) { return std::vector<std::string>{"new-key", "--out", in.fresh()}; }},
      {"new-node-key", [](Inputs& in) { return std::vector<std::string>{"new-node-key", "--out", in.fresh()}; }},
      {"encrypt-node-key",
       [](Inputs& in) {
         return std::vector<std::string>{"encrypt-node-key", "--plain", in.node, "--out", in.fresh()};
       }},
      {"fund-keys regtest", [](Inputs&) { return std::vector<std::string>{"fund-keys", "--network", "regtest"}; }},
      {"fund-keys testnet",
       [](Inputs& in) {
         return std::vector<std::string>{"fund-keys", "--network", "testnet", "--out", in.fresh()};
       }},
      {"announce-key new",
       [](Inputs& in) { return std::vector<std::string>{"announce-key", "new", "--out", in.fresh()}; }},
      {"announce-sign",
       [](Inputs& in) {
         return std::vector<std::string>{"announce-sign", "--key",  in.announce_key, "--network", "testnet",
                                         "--id",          "1",      "--level",       "info",      "--text",
                                         "Please update", "--expires", expires_soon()};
       }},
      {"team-key new", [](Inputs& in) { return std::vector<std::string>{"team-key", "new", "--out", in.fresh()}; }},
      {"team-key regtest",
       [](Inputs& in) { return std::vector<std::string>{"team-key", "regtest", "--out", in.fresh()}; }},
      {"team-sign",
       [](Inputs& in) {
         return std::vector<std::string>{"team-sign", "--key",     in.team_key, "--network",
                                         "regtest",   "--channel", "dev",       "--text",
                                         "hello"};
       }},
      {"team-hide",
       [](Inputs& in) {
         return std::vector<std::string>{"team-hide", "--key",     in.team_key, "--network",
                                         "regtest",   "--channel", "general",   "--post",
                                         kPostId};
       }},
      {"new-finality-seed",
       [](Inputs& in) { return std::vector<std::string>{"new-finality-seed", "--out", in.fresh()}; }},
      {"stake",
       [](Inputs& in) {
         return std::vector<std::string>{"stake",   "--key",           in.pay, "--coins",
                                         in.coins,  "--voter",         kVoter, "--finality-seed",
                                         in.seed};
       }},
      {"stake --new-finality-seed",
       [](Inputs& in) {
         // Here --finality-seed names a path where nothing is yet, and the bare flag after it asks
         // for the seed to be made there. Taking the path from fresh() also puts it in `made`, so
         // the closed-output test checks that no seed was left.
         return std::vector<std::string>{"stake",   "--key",           in.pay,     "--coins",
                                         in.coins,  "--voter",         kVoter,     "--finality-seed",
                                         in.fresh(), "--new-finality-seed"};
       }},
      {"node-record",
       [](Inputs& in) {
         return std::vector<std::string>{"node-record", "--action",         "register",       "--height",
                                         "100",         "--key",            in.pay,           "--coins",
                                         in.coins,      "--node-key",       in.node,          "--reward-address",
                                         reward_address(), "--name",        "n1"};
       }},
      {"node-record --anchor",
       [](Inputs& in) {
         // The anchor is given directly as a transaction id and output index, so this run needs
         // neither --key nor --coins.
         return std::vector<std::string>{"node-record", "--action",  "register", "--height",         "100",
                                         "--anchor",    kPostId + ":0", "--node-key", in.node, "--reward-address",
                                         reward_address(), "--name", "n1"};
       }},
      {"--help", [](Inputs&) { return std::vector<std::string>{"--help"}; }},
      {"-h", [](Inputs&) { return std::vector<std::string>{"-h"}; }},
      {"help", [](Inputs&) { return std::vector<std::string>{"help"}; }},
      {"stake --help", [](Inputs&) { return std::vector<std::string>{"stake", "--help"}; }},
  };
}

// Gives the password through the environment, so commands that would otherwise prompt for one can
// run without a terminal. Commands that take no password get it too, which lets the loops treat
// the whole table alike.
ToolOptions with_password() {
  ToolOptions o;
  o.set_env = {{"QNMK_SERVICE_KEY_PASSWORD", "abcdefgh"}};
  return o;
}

bool ends_with(const std::string& text, const std::string& tail) { return text.ends_with(tail); }

// Moves on by one character after each match, so overlapping matches count: "aa" is found twice in
// "aaa".
std::size_t count_of(const std::string& text, const std::string& word) {
  std::size_t n = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

TEST(StandardOutput, EveryCommandSucceedsWhenItCanWrite) {
  // The table's runs are good ones: what fails below fails for the stream.
  Inputs in;
  // One Inputs serves the whole loop, so files made by earlier commands are still there for later
  // ones. The new paths from fresh() keep them from colliding.
  for (const Command& c : commands()) {
    SCOPED_TRACE(c.name);
    const ToolResult r = run_tool(c.args(in), with_password());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(r.out.empty());
  }
}

TEST(StandardOutput, AFullDeviceIsAFailure) {
  Inputs in;
  for (const Command& c : commands()) {
    SCOPED_TRACE(c.name);
    ToolOptions o = with_password();
    // On Linux this device opens normally and fails each write with ENOSPC, which is error 28. The
    // tool therefore can't notice the trouble before it writes.
    o.stdout_path = "/dev/full";
    const ToolResult r = run_tool(c.args(in), o);
    EXPECT_EQ(r.status, 1) << r.err;
    // Only the end is compared, because a command may have printed notes on standard error before
    // its output failed.
    EXPECT_TRUE(ends_with(r.err, "Error: writing standard output: No space left on device (os error 28)\n")) << r.err;
    // Guards against reporting the one failure twice, for example once at a flush and again at
    // exit.
    EXPECT_EQ(count_of(r.err, "Error: "), 1u) << r.err;
  }
}

TEST(StandardOutput, AClosedOneIsRefusedBeforeAnythingIsMade) {
  Inputs in;
  for (const Command& c : commands()) {
    SCOPED_TRACE(c.name);
    ToolOptions o = with_password();
    o.close_stdout = true;
    // Must be read before c.args(in) runs, since that call may add to `made`. With two paths there
    // already, a command that asks for one more has just index 2 checked below.
    const std::size_t made_before = in.made.size();
    const ToolResult r = run_tool(c.args(in), o);
    EXPECT_EQ(r.status, 1) << r.err;
    // The whole text is compared, unlike with the full device: the refusal has to come before the
    // command prints any note.
    EXPECT_EQ(r.err, "Error: writing standard output: Bad file descriptor (os error 9)\n");
    // No key or seed file whose report nobody could read.
    for (std::size_t i = made_before; i < in.made.size(); ++i) {
      // The expected -1 is the answer for a path where no file exists.
      EXPECT_EQ(test::file_mode(in.made[i]), -1) << in.made[i];
    }
  }
  // A command-line error prints only on standard error and keeps its status.
  ToolOptions o;
  o.close_stdout = true;
  // The required --out is left out, so the parser's complaint about it must win over the closed
  // stream: status 2, not 1.
  const ToolResult usage = run_tool({"new-key"}, o);
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("--out"), std::string::npos) << usage.err;
}

// The lines of `text`, each without its line feed.
std::vector<std::string> lines_of(const std::string& text) {
  // Empty lines are kept, but a final line feed adds none: "a\n\nb\n" gives "a", "" and "b", and
  // empty text gives no lines.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    // A last line without a line feed runs to the end of the text. The next start is then past the
    // end, which stops the loop.
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

bool is_lower_hex(const std::string& line) {
  // The empty check is needed because find_first_not_of also returns npos for an empty line. The
  // number of digits is not checked.
  return !line.empty() && line.find_first_not_of("0123456789abcdef") == std::string::npos;
}

constexpr const char* kHexLine = "<hex>";

TEST(StandardOutput, BothStreamsInOneFileKeepTheirOrder) {
  Inputs in;
  // These two paths are named here and not taken from fresh(), because the expected lines below
  // repeat them.
  const std::string seed_path = in.dir.file("order-seed");
  const std::string stake_seed = in.dir.file("order-stake-seed");
  const struct {
    const char* name;
    std::vector<std::string> args;
    // Each line's start, in order; kHexLine is a line of lower-case hex.
    std::vector<std::string> lines;
  } cases[] = {
      {"team-key new",
       {"team-key", "new", "--out", in.fresh()},
       {"team key:  ", "secret written to ", "On Windows this file takes its folder's permissions",
        "Put the team key in quenmark_wire::room::team_keys"}},
      {"team-sign with an untrusted key",
       {"team-sign", "--key", in.other_team_key, "--network", "testnet", "--channel", "ideas", "--text", "hello"},
       {"note: testnet doesn't trust this key yet", "network: testnet", "channel: ideas", "text:    hello",
        "message: ", kHexLine}},
      {"team-hide",
       {"team-hide", "--key", in.team_key, "--network", "regtest", "--channel", "dev", "--post", kPostId},
       {"network: regtest", "channel: dev", "hides:   " + kPostId, "message: ", kHexLine}},
      {"announce-sign",
       {"announce-sign", "--key", in.announce_key, "--network", "testnet", "--id", "1", "--level", "info", "--text",
        "Please update", "--expires", expires_soon()},
       {"{\"network\":\"testnet\"", "public key: "}},
      {"new-finality-seed",
       {"new-finality-seed", "--out", seed_path},
       {"new finality seed written to " + seed_path, "finality key: ", "seed written to " + seed_path}},
      {"stake --new-finality-seed",
       {"stake", "--key", in.pay, "--coins", in.coins, "--voter", kVoter, "--finality-seed", stake_seed,
        "--new-finality-seed", "--count", "1"},
       {"new finality seed written to " + stake_seed, "network:   regtest", "from:      ", "stakes:    1 ",
        "voter:     ", "finality:  ", "fee:       ", "txid:      ", kHexLine}},
      {"node-record",
       {"node-record", "--action", "register", "--height", "100", "--key", in.pay, "--coins", in.coins,
        "--node-key", in.node, "--reward-address", reward_address(), "--name", "n1"},
       {"record for node ", kHexLine}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pointer difference is the case's index, which works because c is a reference into the
    // array. Each case thus gets its own file: all-0, all-1 and so on.
    const std::string all = in.dir.file(std::string("all-") + std::to_string(&c - cases));
    ToolOptions o = with_password();
    o.stdout_path = all;
    // Both streams go to one file, so its line order is the order of the writes. Output held in a
    // buffer until exit would land after messages written straight to standard error, and the
    // comparison below would fail.
    o.stderr_to_stdout = true;
    const ToolResult r = run_tool(c.args, o);
    EXPECT_EQ(r.status, 0);
    const std::string text = test::read_file(all);
    const auto lines = lines_of(text);
    // Has to stop the test on a mismatch, since the loop below indexes both lists with one
    // counter. It also catches extra lines, which prefix checks alone would miss.
    ASSERT_EQ(lines.size(), c.lines.size()) << text;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      if (c.lines[i] == kHexLine) {
        EXPECT_TRUE(is_lower_hex(lines[i])) << i << ": " << lines[i];
      } else {
        // Only the start is compared, because the rest of many lines holds keys, ids or amounts
        // that this table doesn't fix.
        EXPECT_TRUE(lines[i].starts_with(c.lines[i])) << i << ": " << lines[i];
      }
    }
  }
}

// Options for a run that must not grow: a ceiling on its address space, or
// with a sanitizer (whose shadow memory rules that out) on any one
// allocation.
ToolOptions bounded() {
  ToolOptions o;
  if (kSanitized) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Adds to the options already set, separated by a colon, so the child keeps whatever the test
    // run was configured with.
    o.set_env = {{"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":max_allocation_size_mb=256"}};
  } else {
    o.address_space_limit = 1ull << 30;
  }
  return o;
}

TEST(TeamKeyFile, OneThatNeverEndsIsTooLarge) {
  TempDir dir;
  const std::string sparse = dir.file("sparse.key");
  {
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // Sets the length to 1 GiB without writing data, so the file looks huge but takes almost no
    // disk space.
    ASSERT_EQ(::ftruncate(fd, 1ll << 30), 0);
    ::close(fd);
  }
  const std::string just_over = dir.file("257.key");
  // 64 digits and 193 line feeds make 257 bytes, one more than the file below, so the pair pins
  // the limit between 256 and 257.
  test::write_file(just_over, std::string(64, '1') + std::string(257 - 64, '\n'));
  const std::string just_fits = dir.file("256.key");
  // A valid key padded with 192 line feeds to exactly 256 bytes. It has to be the regtest team
  // key, as the run at the end must succeed in signing.
  test::write_file(just_fits, hex_encode(keytool::regtest_team_seed().view()) + std::string(256 - 64, '\n'));

  // Three ways to be too large: a device that reports no length and has no end, a file with a huge
  // length, and one a single byte over. A check of the reported length alone would let the device
  // through.
  for (const std::string& key : {std::string("/dev/zero"), sparse, just_over}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"team-sign", "--key", key, "--network", "regtest", "--channel", "dev", "--text",
                                   "hi"},
          std::vector<std::string>{"team-hide", "--key", key, "--network", "regtest", "--channel", "dev", "--post",
                                   kPostId}}) {
      SCOPED_TRACE(args[0] + " " + key);
      const ToolResult r = run_tool(args, bounded());
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(r.err, "Error: " + key + " is too large\n");
      EXPECT_EQ(r.out, "");
      // Well below the gigabyte a whole read would hold.
      EXPECT_LT(r.max_rss_kib, 200 * 1024);
    }
  }
  const ToolResult fits = run_tool({"team-sign", "--key", just_fits, "--network", "regtest", "--channel", "dev",
                                    "--text", "hi"});
  EXPECT_EQ(fits.status, 0) << fits.err;
}

TEST(InternalError, RunningOutOfMemoryIsReportedNotAborted) {
#ifndef QNMK_NO_LARGE_ALLOCATIONS
  // The macro is the path of the library to preload. A build that doesn't define it skips the
  // test.
  GTEST_SKIP() << "a sanitizer's runtime refuses a preloaded allocator, and reports running out of memory itself";
#else
  Inputs in;
  // A coins file the reader needs more than a mebibyte for.
  test::write_file(in.coins, std::string(2 << 20, ' ') + "[]");
  ToolOptions o;
  // The preloaded allocator refuses large requests, and the coins file of two mebibytes of spaces
  // before an empty array forces one. The failure thus comes while reading input, without using up
  // the machine's memory.
  o.set_env = {{"LD_PRELOAD", QNMK_NO_LARGE_ALLOCATIONS}};
  const ToolResult r =
      run_tool({"stake", "--key", in.pay, "--coins", in.coins, "--voter", kVoter, "--finality-seed", in.seed}, o);
  // A status of its own, apart from 1 for a failed command and 2 for a command-line error. An
  // abort would end the process by a signal instead.
  EXPECT_EQ(r.status, 101) << r.err;
  EXPECT_EQ(r.err, "Error: out of memory\n");
  EXPECT_EQ(r.out, "");
#endif
}

}  // namespace
}  // namespace qnmk
