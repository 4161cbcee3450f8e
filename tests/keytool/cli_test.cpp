// The command line end to end: help and usage errors from the real binary
// (stdout, stderr and exit status compared exactly), and the records that
// successful parses convert into.
#include "cli.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli_parser.hpp"
#include "keytool/tool_runner.hpp"

namespace qnmk::keytool {
namespace {

using test::run_tool;
using test::TempDir;
using test::ToolResult;

// Splits a command path at its spaces. An empty text gives no words at all, which is how the root
// command's path becomes an empty argument list; "team-key new" gives two words.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    // The last word has no space after it, so it ends at the end of the text. The step to end + 1
    // then puts start past the size and the loop stops.
    if (end == std::string_view::npos) end = text.size();
    // Two spaces in a row, or one at the start, give end == start. Such empty pieces are dropped.
    if (end > start) out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The first list is taken by value and extended, so a caller that passes a named list, such as
// `base` in a later test, keeps its own unchanged.
std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Writes each argument in brackets for failure messages, so that empty arguments and inner spaces
// can be seen: new-key, --out and an empty string are shown as [new-key][--out][].
std::string shown(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += "[" + a + "]";
  return out;
}

// The long help of every command path: what `--help` and `help <path>` print.
struct HelpPage {
  // The command's words joined by single spaces, empty for the root. long_help compares it whole,
  // and the help tests split it with words() to make the arguments.
  std::string path;
  // The exact text, final line feed included; column widths and the order of options count too.
  std::string text;
};

// The table is built on the first call and lives until the process ends, so references into it
// stay valid. The comparison is exact, so a change to an option's text, default or order in the
// command definition has to be made here as well, and a change to a command's short description
// also in the root page's list.
const std::vector<HelpPage>& help_pages() {
  static const std::vector<HelpPage> pages = {
      {"",
       R"help(Quenmark key utilities

Usage: qnmk-keytool <COMMAND>

Commands:
  new-key            Generate one key and print its address. The secret goes to --out
  new-node-key       A new helper node key (`qnmk-node --service-node`), written encrypted under a password (ADR 0109 #75): from QNMK_SERVICE_KEY_PASSWORD if set, else asked twice at the terminal. Prints the node key and its address. Mainnet takes only this kind
  encrypt-node-key   Encrypt an existing plain helper node key file (from `new-key`) into a new file, under a password as `new-node-key` takes it. The plain file is left as it is: remove it yourself once the new one works
  fund-keys          Generate the dev-fund and liquidity-pool multisig keys for a network
  announce-key       The team's announcement key (offline machine only)
  announce-sign      Sign an announcement and print its JSON, to publish next to the update manifest. Refuses text the app would drop
  team-key           The official channels' team key
  team-sign          Sign a team post for one channel; prints the signed message in hex
  new-finality-seed  Test networks: make a finality key's seed file (32 random bytes) and print the key. Give the file to `stake --finality-seed` and to `qnmk-node --finality-seed`, which signs that key's finality votes
  stake              Test networks: make stakes without the wallet app, to test staking, voting and finality headless. Prints a signed transaction in hex for `qnmk-cli sendrawtransaction`; nothing is sent from here
  node-record        Register, update or retire a helper node (test networks): builds and signs one transaction carrying the record, signed by the node's key file, paid from --key's coins; prints it in hex for `qnmk-cli sendrawtransaction`. Registering needs the node's own stake under its key first (`stake --voter`)
  team-hide          Sign "hide this post" for one channel; prints the signed message in hex
  help               Print this message or the help of the given subcommand(s)

Options:
  -h, --help  Print help
)help"},
      {"new-key",
       R"help(Generate one key and print its address. The secret goes to --out

Usage: qnmk-keytool new-key [OPTIONS] --out <OUT>

Options:
      --network <NETWORK>  [default: regtest]
      --out <OUT>          File to write the secret key to. Must not exist
  -h, --help               Print help
)help"},
      {"new-node-key",
       R"help(A new helper node key (`qnmk-node --service-node`), written encrypted under a password (ADR 0109 #75): from QNMK_SERVICE_KEY_PASSWORD if set, else asked twice at the terminal. Prints the node key and its address. Mainnet takes only this kind

Usage: qnmk-keytool new-node-key [OPTIONS] --out <OUT>

Options:
      --network <NETWORK>  [default: regtest]
      --out <OUT>          File to write the encrypted key to. Must not exist
  -h, --help               Print help
)help"},
      {"encrypt-node-key",
       R"help(Encrypt an existing plain helper node key file (from `new-key`) into a new file, under a password as `new-node-key` takes it. The plain file is left as it is: remove it yourself once the new one works

Usage: qnmk-keytool encrypt-node-key [OPTIONS] --plain <PLAIN> --out <OUT>

Options:
      --network <NETWORK>  [default: regtest]
      --plain <PLAIN>      The plain key file (64 hex digits). Only read
      --out <OUT>          File to write the encrypted key to. Must not exist
  -h, --help               Print help
)help"},
      {"fund-keys",
       R"help(Generate the dev-fund and liquidity-pool multisig keys for a network

Usage: qnmk-keytool fund-keys [OPTIONS] --network <NETWORK>

Options:
      --network <NETWORK>
      --out <OUT>              Directory for the `.secret` files (not needed for regtest)
      --threshold <THRESHOLD>  [default: 2]
      --keys <KEYS>            [default: 3]
  -h, --help                   Print help
)help"},
      {"announce-key",
       R"help(The team's announcement key (offline machine only)

Usage: qnmk-keytool announce-key <COMMAND>

Commands:
  new  Make a new announcement key. The secret goes to --out (a new, user-only file); the public key is printed for the app

Options:
  -h, --help  Print help
)help"},
      {"announce-key new",
       R"help(Make a new announcement key. The secret goes to --out (a new, user-only file); the public key is printed for the app

Usage: qnmk-keytool announce-key new --out <OUT>

Options:
      --out <OUT>
  -h, --help       Print help
)help"},
      {"announce-sign",
       R"help(Sign an announcement and print its JSON, to publish next to the update manifest. Refuses text the app would drop

Usage: qnmk-keytool announce-sign [OPTIONS] --key <KEY> --network <NETWORK> --id <ID> --level <LEVEL> --text <TEXT> --expires <EXPIRES>

Options:
      --key <KEY>                  The key file from `announce-key new`
      --network <NETWORK>
      --id <ID>                    Higher than every earlier announcement's on this network
      --level <LEVEL>              info, important or critical
      --text <TEXT>
      --issued <ISSUED>            Unix seconds; now if left out
      --expires <EXPIRES>          Unix seconds, at most 180 days after issued
      --min-version <MIN_VERSION>  Shown only to versions older than this (1.2.3)
  -h, --help                       Print help
)help"},
      {"team-key",
       R"help(The official channels' team key

Usage: qnmk-keytool team-key <COMMAND>

Commands:
  new      Make a new team key. Run offline. The secret goes to --out; its public half is printed
  regtest  Write regtest's public test key (worthless, regtest only) to --out, to post as the team on a local chain

Options:
  -h, --help  Print help
)help"},
      {"team-key new",
       R"help(Make a new team key. Run offline. The secret goes to --out; its public half is printed

Usage: qnmk-keytool team-key new --out <OUT>

Options:
      --out <OUT>  File to write the secret key to. Must not exist
  -h, --help       Print help
)help"},
      {"team-key regtest",
       R"help(Write regtest's public test key (worthless, regtest only) to --out, to post as the team on a local chain

Usage: qnmk-keytool team-key regtest --out <OUT>

Options:
      --out <OUT>
  -h, --help       Print help
)help"},
      {"team-sign",
       R"help(Sign a team post for one channel; prints the signed message in hex

Usage: qnmk-keytool team-sign --key <KEY> --network <NETWORK> --channel <CHANNEL> --text <TEXT>

Options:
      --key <KEY>          The team key file (from `team-key new`)
      --network <NETWORK>
      --channel <CHANNEL>  dev (Quenmark Developers), general, ideas or requests
      --text <TEXT>
  -h, --help               Print help
)help"},
      {"new-finality-seed",
       R"help(Test networks: make a finality key's seed file (32 random bytes) and print the key. Give the file to `stake --finality-seed` and to `qnmk-node --finality-seed`, which signs that key's finality votes

Usage: qnmk-keytool new-finality-seed [OPTIONS] --out <OUT>

Options:
      --network <NETWORK>  [default: regtest]
      --out <OUT>          File to write the seed to. Must not exist
  -h, --help               Print help
)help"},
      {"stake",
       R"help(Test networks: make stakes without the wallet app, to test staking, voting and finality headless. Prints a signed transaction in hex for `qnmk-cli sendrawtransaction`; nothing is sent from here.

The stakes are owned by --key's address and pay their rewards there. Their block votes are signed by whichever node runs `qnmk-node --service-node` with the key whose public half is --voter. Regtest walk-through: docs/testing/regtest-staking.md.

Usage: qnmk-keytool stake [OPTIONS] --key <KEY> --coins <COINS> --voter <VOTER>

Options:
      --network <NETWORK>               [default: regtest]
      --key <KEY>                       The key file paying (from `new-key`): its coins fund the stakes, and its address owns them
      --coins <COINS>                   That address's coins: save `qnmk-cli listunspent <address>` to a file and give it here. Only spendable ordinary coins are used
      --voter <VOTER>                   The public key (66 hex digits) that signs the stakes' block votes: a helper node's, as `new-key` printed it
      --finality-seed <FINALITY_SEEDS>  A finality key's seed file. Keep it: these stakes' finality signatures need it (`qnmk-node --finality-seed`). Give it once for one key on every stake, or once per stake for a key each: each key is one finality validator, and finality needs at least 3 (regtest)
      --new-finality-seed               Make a new seed at each --finality-seed first (refused if a file exists). Without it the files must already exist
      --count <COUNT>                   How many stakes to make (regtest's voting starts at 3) [default: 3]
      --amount <AMOUNT>                 QNMK in each stake (at least the network's minimum, 10) [default: 10]
      --fee-rate <FEE_RATE>             Fee rate in base units per byte (default 2; the node's floor is 1)
  -h, --help                            Print help (see a summary with '-h')
)help"},
      {"node-record",
       R"help(Register, update or retire a helper node (test networks): builds and signs one transaction carrying the record, signed by the node's key file, paid from --key's coins; prints it in hex for `qnmk-cli sendrawtransaction`. Registering needs the node's own stake under its key first (`stake --voter`)

Usage: qnmk-keytool node-record [OPTIONS] --action <ACTION> --height <HEIGHT>

Options:
      --network <NETWORK>                [default: regtest]
      --action <ACTION>                  register, update or retire
      --key <KEY>                        The key file paying the fee; its address takes the change
      --coins <COINS>                    That address's coins: save `qnmk-cli listunspent <address>`
      --node-key <NODE_KEY>              The helper node's key file (the one `qnmk-node --service-node` reads): it signs the record. If it is encrypted, its password comes from QNMK_SERVICE_KEY_PASSWORD or is asked for
      --anchor <ANCHOR>                  Two machines, step 1, where the node key is: sign only the record, for a transaction spending this coin (txid:vout) first; prints the record in hex. No --key or --coins
      --signed-record <SIGNED_RECORD>    Two machines, step 2, where the paying key is: build the transaction around a record signed with --anchor (that coin must be in --coins). No --node-key
      --height <HEIGHT>                  The chain's height now (`qnmk-cli getblockcount`): the record is valid for a voter period from it
      --seq <SEQ>                        1 for a first register; one more than the node's last record for an update or retire (`qnmk-cli getservicenodes`) [default: 1]
      --commission <COMMISSION>          Percent of each delegated vote's reward, 0 to 10 [default: 0]
      --reward-address <REWARD_ADDRESS>  Where the commission is paid (a QNMK address)
      --name <NAME>                      The name shown to people choosing a helper (at most 64 bytes) [default: ]
      --services <SERVICES>              Service bits (opaque to consensus) [default: 0]
      --fee-rate <FEE_RATE>              Fee rate in base units per byte (default 2)
  -h, --help                             Print help
)help"},
      {"team-hide",
       R"help(Sign "hide this post" for one channel; prints the signed message in hex

Usage: qnmk-keytool team-hide --key <KEY> --network <NETWORK> --channel <CHANNEL> --post <POST>

Options:
      --key <KEY>          The team key file (from `team-key new`)
      --network <NETWORK>
      --channel <CHANNEL>  The channel the post is in: dev, general, ideas or requests
      --post <POST>        The post's ID, in hex (as the app or `team-sign` shows it)
  -h, --help               Print help
)help"},
  };
  return pages;
}

// `stake` alone has a long about; `-h` shows the short one.
const std::string kStakeShortHelp =
    R"help(Test networks: make stakes without the wallet app, to test staking, voting and finality headless. Prints a signed transaction in hex for `qnmk-cli sendrawtransaction`; nothing is sent from here

Usage: qnmk-keytool stake [OPTIONS] --key <KEY> --coins <COINS> --voter <VOTER>

Options:
      --network <NETWORK>               [default: regtest]
      --key <KEY>                       The key file paying (from `new-key`): its coins fund the stakes, and its address owns them
      --coins <COINS>                   That address's coins: save `qnmk-cli listunspent <address>` to a file and give it here. Only spendable ordinary coins are used
      --voter <VOTER>                   The public key (66 hex digits) that signs the stakes' block votes: a helper node's, as `new-key` printed it
      --finality-seed <FINALITY_SEEDS>  A finality key's seed file. Keep it: these stakes' finality signatures need it (`qnmk-node --finality-seed`). Give it once for one key on every stake, or once per stake for a key each: each key is one finality validator, and finality needs at least 3 (regtest)
      --new-finality-seed               Make a new seed at each --finality-seed first (refused if a file exists). Without it the files must already exist
      --count <COUNT>                   How many stakes to make (regtest's voting starts at 3) [default: 3]
      --amount <AMOUNT>                 QNMK in each stake (at least the network's minimum, 10) [default: 10]
      --fee-rate <FEE_RATE>             Fee rate in base units per byte (default 2; the node's floor is 1)
  -h, --help                            Print help (see more with '--help')
)help";

// Returns a reference into the static table, without a copy.
const std::string& long_help(std::string_view path) {
  for (const auto& page : help_pages()) {
    if (page.path == path) return page.text;
  }
  // A mistyped path marks the test as failed but does not stop it, so something must still be
  // returned. The empty string is static because the function returns a reference.
  ADD_FAILURE() << "no help page for " << path;
  static const std::string none;
  return none;
}

// Runs the real binary three times for each page. For "team-key new" the arguments are "team-key
// new -h", "team-key new --help" and "help team-key new"; for the root they are just "-h",
// "--help" and "help".
TEST(CliHelp, EveryPageThroughEveryRoute) {
  // The root, its 12 commands, and the three nested ones: announce-key new, team-key new and
  // team-key regtest. The loop below only visits rows that exist, so without this count a lost row
  // would go unnoticed.
  ASSERT_EQ(help_pages().size(), 16u);
  for (const auto& page : help_pages()) {
    const auto path = words(page.path);
    // For every command but stake, -h and --help print the same text. The last line of stake's two
    // pages differs as well, since each points to the other.
    const std::string& short_text = page.path == "stake" ? kStakeShortHelp : page.text;
    struct Route {
      std::vector<std::string> args;
      // A reference is enough here: it points into the static page table or at kStakeShortHelp,
      // and both outlive the loop.
      const std::string& expected;
    };
    const Route routes[] = {
        {join(path, {"-h"}), short_text},
        {join(path, {"--help"}), page.text},
        {join({"help"}, path), page.text},
    };
    for (const auto& route : routes) {
      const ToolResult r = run_tool(route.args);
      EXPECT_EQ(r.status, 0) << shown(route.args);
      EXPECT_EQ(r.out, route.expected) << shown(route.args);
      EXPECT_EQ(r.err, "") << shown(route.args);
    }
  }
}

TEST(CliHelp, StakeLongAboutIsTheShortOneAndASecondParagraph) {
  // The short description is the first line of the short help, so it is cut out at the first line
  // feed and not written a third time.
  const std::string short_about = kStakeShortHelp.substr(0, kStakeShortHelp.find('\n'));
  const std::string& text = long_help("stake");
  // In the long form a full stop follows the short text, then a blank line and the second
  // paragraph. "Usage: " is part of the expected start, so nothing may slip in between the
  // description and the usage line.
  EXPECT_TRUE(text.starts_with(
      short_about +
      ".\n\nThe stakes are owned by --key's address and pay their rewards there. Their block votes are signed by "
      "whichever node runs `qnmk-node --service-node` with the key whose public half is --voter. Regtest "
      "walk-through: docs/testing/regtest-staking.md.\n\nUsage: "));
  // The root's list shows the short about.
  EXPECT_NE(long_help("").find("  stake              " + short_about + "\n"), std::string::npos);
}

// Only the root, team-key and announce-key show help when given nothing, and
// then on standard error with status 2.
TEST(CliHelp, MissingCommandShowsThatLevelsHelpOnStandardError) {
  // words("") is empty, so the first round starts the tool with no arguments at all.
  for (const char* path : {"", "team-key", "announce-key"}) {
    const ToolResult r = run_tool(words(path));
    EXPECT_EQ(r.status, 2) << path;
    EXPECT_EQ(r.out, "") << path;
    EXPECT_EQ(r.err, long_help(path)) << path;
  }
}

TEST(CliHelp, HelpIsTakenWhereItStandsLeftToRight) {
  struct Case {
    std::vector<std::string> args;
    std::string page;
  };
  // The parser acts on a help request when it reaches it. An unknown option after it is never
  // looked at, required options are not asked for, and the clash of --anchor with --signed-record
  // is not reported. In "team-key --help new" the request stands before "new", so the page is
  // team-key's.
  const Case cases[] = {
      {{"stake", "--help"}, "stake"},  // required options missing: help still wins
      {{"new-key", "--help", "--bogus"}, "new-key"},
      {{"new-key", "--out", "k", "--network", "x", "--help"}, "new-key"},
      {{"team-key", "--help", "new"}, "team-key"},
      {{"--help", "bogus"}, ""},
      {{"node-record", "--anchor", "a", "--signed-record", "b", "--help"}, "node-record"},
  };
  for (const auto& c : cases) {
    const ToolResult r = run_tool(c.args);
    EXPECT_EQ(r.status, 0) << shown(c.args);
    EXPECT_EQ(r.out, long_help(c.page)) << shown(c.args);
    EXPECT_EQ(r.err, "") << shown(c.args);
  }
  // An error met before the help request ends the run first.
  const ToolResult r = run_tool({"new-key", "--bogus", "--help"});
  EXPECT_EQ(r.status, 2);
  // Only the first line is compared; the usage lines that follow are covered by the table of
  // errors below.
  EXPECT_TRUE(r.err.starts_with("error: unexpected argument '--bogus' found\n")) << r.err;
}

// The frame shared by usage errors: the problem, a blank line, the usage of the command concerned,
// a blank line and the hint. It begins with a lower-case "error:", while failures in the handlers
// print "Error:", and the dispatch test tells them apart by that.
std::string usage_error(std::string_view message, std::string_view usage) {
  return "error: " + std::string(message) + "\n\nUsage: " + std::string(usage) +
         "\n\nFor more information, try '--help'.\n";
}

// Also the usage shown when "help" is given an unknown command, even below a known one: "help
// team-key old" ends with the root's usage, but "team-key old" with team-key's.
constexpr std::string_view kRootUsage = "qnmk-keytool <COMMAND>";
// The required options are spelled out in the usage line; the optional ones are summed up as
// [OPTIONS].
constexpr std::string_view kNewKeyUsage = "qnmk-keytool new-key [OPTIONS] --out <OUT>";
constexpr std::string_view kFundKeysUsage = "qnmk-keytool fund-keys [OPTIONS] --network <NETWORK>";
constexpr std::string_view kStakeUsage = "qnmk-keytool stake [OPTIONS] --key <KEY> --coins <COINS> --voter <VOTER>";
constexpr std::string_view kNodeRecordUsage = "qnmk-keytool node-record [OPTIONS] --action <ACTION> --height <HEIGHT>";
// There is no [OPTIONS] here because every option of team-sign is required.
constexpr std::string_view kTeamSignUsage =
    "qnmk-keytool team-sign --key <KEY> --network <NETWORK> --channel <CHANNEL> --text <TEXT>";

// stake with its required options, to which each case adds the one fault.
std::vector<std::string> stake(std::vector<std::string> more) {
  // The values are mere placeholders. The parser takes "v" as a voter without checking it, so any
  // error a case gets comes from what the case adds.
  return join({"stake", "--key", "k", "--coins", "c", "--voter", "v"}, more);
}
std::vector<std::string> team_sign(std::vector<std::string> more) {
  // --text is left out on purpose, since the cases add it with the faulty value under test. With
  // --text in the list already, they would meet the error for a repeated option.
  return join({"team-sign", "--key", "k", "--network", "regtest", "--channel", "dev"}, more);
}
std::vector<std::string> node_record(std::vector<std::string> more) {
  // Action and height are the two options that node-record's parser insists on, so a case built on
  // this fails for its own fault.
  return join({"node-record", "--action", "register", "--height", "5"}, more);
}

// Faults in a single argument come before missing options: new-key with an unreadable option and
// no --out reports the option. An option name must match in full and in case, so --netw and
// --Network are both unknown, and bytes that are not UTF-8 are shown as the replacement character.
TEST(CliUsage, ErrorsExitTwoWithTheProblemNamed) {
  struct Case {
    std::vector<std::string> args;
    // All of standard error, compared exactly.
    std::string err;
  };
  // In the integer rows, 256, 4294967296 and 18446744073709551616 are each one above the largest
  // value of their width. A number too long for 64 bits still gets the range message, as its
  // digits are fine. How the value is joined matters: "--fee-rate -1" is a missing value, because
  // a separate "-1" is read as an option, while "--fee-rate=-1" is a value with an invalid digit.
  const Case cases[] = {
      // Unknown commands and options, positional arguments.
      {{"bogus"}, usage_error("unrecognized subcommand 'bogus'", kRootUsage)},
      {{"--bogus"}, usage_error("unexpected argument '--bogus' found", kRootUsage)},
      {{"-x"}, usage_error("unexpected argument '-x' found", kRootUsage)},
      {{"NEW-KEY"}, usage_error("unrecognized subcommand 'NEW-KEY'", kRootUsage)},
      {{"team-key", "old"}, usage_error("unrecognized subcommand 'old'", "qnmk-keytool team-key <COMMAND>")},
      {{"team-key", "--out", "x"}, usage_error("unexpected argument '--out' found", "qnmk-keytool team-key <COMMAND>")},
      {{"announce-key", "regtest"},
       usage_error("unrecognized subcommand 'regtest'", "qnmk-keytool announce-key <COMMAND>")},
      {{"help", "bogus"}, usage_error("unrecognized subcommand 'bogus'", kRootUsage)},
      {{"help", "team-key", "old"}, usage_error("unrecognized subcommand 'old'", kRootUsage)},
      {{"help", "new-key", "new"}, usage_error("unrecognized subcommand 'new'", kRootUsage)},
      {{"new-key", "--out", "k", "extra"}, usage_error("unexpected argument 'extra' found", kNewKeyUsage)},
      {{"new-key", "help"}, usage_error("unexpected argument 'help' found", kNewKeyUsage)},
      {{"new-key", "--out", "k", "-"}, usage_error("unexpected argument '-' found", kNewKeyUsage)},
      {{"new-key", "--out", "k", "--"}, usage_error("unexpected argument '--' found", kNewKeyUsage)},
      {{"new-key", "--out", "k", "-o"}, usage_error("unexpected argument '-o' found", kNewKeyUsage)},
      {{"new-key", "--out", "k", "--bogus=1"}, usage_error("unexpected argument '--bogus' found", kNewKeyUsage)},
      {{"new-key", "--out", "k", "--Network", "x"}, usage_error("unexpected argument '--Network' found", kNewKeyUsage)},
      {{"new-key", "--out", "k", "--netw", "x"}, usage_error("unexpected argument '--netw' found", kNewKeyUsage)},
      {{"new-key", "--\xff"}, usage_error("unexpected argument '--\xef\xbf\xbd' found", kNewKeyUsage)},
      {{"new-key", "--help=yes"},
       usage_error("unexpected value 'yes' for '--help' found; no more were expected", kNewKeyUsage)},
      // Every missing required option is named, in declaration order.
      {{"stake"},
       usage_error("the following required arguments were not provided:\n  --key <KEY>\n  --coins "
                   "<COINS>\n  --voter <VOTER>",
                   kStakeUsage)},
      {{"stake", "--coins", "c"},
       usage_error("the following required arguments were not provided:\n  --key <KEY>\n  --voter <VOTER>",
                   kStakeUsage)},
      {{"fund-keys", "--out", "x"},
       usage_error("the following required arguments were not provided:\n  --network <NETWORK>", kFundKeysUsage)},
      {{"announce-sign", "--text", "t"},
       usage_error("the following required arguments were not provided:\n  --key <KEY>\n  --network <NETWORK>\n  "
                   "--id <ID>\n  --level <LEVEL>\n  --expires <EXPIRES>",
                   "qnmk-keytool announce-sign [OPTIONS] --key <KEY> --network <NETWORK> --id <ID> --level "
                   "<LEVEL> --text <TEXT> --expires <EXPIRES>")},
      {{"node-record", "--anchor", "a"},
       usage_error("the following required arguments were not provided:\n  --action <ACTION>\n  --height <HEIGHT>",
                   kNodeRecordUsage)},
      {{"team-key", "regtest"},
       usage_error("the following required arguments were not provided:\n  --out <OUT>",
                   "qnmk-keytool team-key regtest --out <OUT>")},
      {{"announce-key", "new"},
       usage_error("the following required arguments were not provided:\n  --out <OUT>",
                   "qnmk-keytool announce-key new --out <OUT>")},
      // Missing values; a separate value that begins with "-" is taken for an option.
      {{"new-key", "--out"}, usage_error("a value is required for '--out <OUT>' but none was supplied", kNewKeyUsage)},
      {{"new-key", "--out", "--network", "regtest"},
       usage_error("a value is required for '--out <OUT>' but none was supplied", kNewKeyUsage)},
      {{"stake", "--key", "k", "--coins", "c", "--voter", "--network", "regtest"},
       usage_error("a value is required for '--voter <VOTER>' but none was supplied", kStakeUsage)},
      {team_sign({"--text", "-abc"}),
       usage_error("a value is required for '--text <TEXT>' but none was supplied", kTeamSignUsage)},
      {team_sign({"--text", "--"}),
       usage_error("a value is required for '--text <TEXT>' but none was supplied", kTeamSignUsage)},
      {stake({"--fee-rate", "-1"}),
       usage_error("a value is required for '--fee-rate <FEE_RATE>' but none was supplied", kStakeUsage)},
      {stake({"--finality-seed", "-h"}),
       usage_error("a value is required for '--finality-seed <FINALITY_SEEDS>' but none was supplied", kStakeUsage)},
      // The flag takes no value.
      {stake({"--new-finality-seed=yes"}),
       usage_error("unexpected value 'yes' for '--new-finality-seed' found; no more were expected", kStakeUsage)},
      {stake({"--new-finality-seed="}),
       usage_error("unexpected value '' for '--new-finality-seed' found; no more were expected", kStakeUsage)},
      // A second occurrence of anything but --finality-seed.
      {stake({"--count", "1", "--count", "2"}),
       usage_error("the argument '--count <COUNT>' cannot be used multiple times", kStakeUsage)},
      {stake({"--new-finality-seed", "--new-finality-seed"}),
       usage_error("the argument '--new-finality-seed' cannot be used multiple times", kStakeUsage)},
      {{"new-key", "--out", "a", "--out=a"},
       usage_error("the argument '--out <OUT>' cannot be used multiple times", kNewKeyUsage)},
      {stake({"--key", "k"}), usage_error("the argument '--key <KEY>' cannot be used multiple times", kStakeUsage)},
      // The one conflict, whichever order.
      {node_record({"--anchor", "a", "--signed-record", "b"}),
       usage_error("the argument '--anchor <ANCHOR>' cannot be used with '--signed-record <SIGNED_RECORD>'",
                   kNodeRecordUsage)},
      {{"node-record", "--signed-record", "b", "--anchor", "a"},
       usage_error("the argument '--anchor <ANCHOR>' cannot be used with '--signed-record <SIGNED_RECORD>'",
                   kNodeRecordUsage)},
      // Integers: decimal digits within the width, nothing else.
      {{"fund-keys", "--network", "regtest", "--threshold", "256"},
       usage_error("invalid value '256' for '--threshold <THRESHOLD>': 256 is not in 0..=255", kFundKeysUsage)},
      {{"fund-keys", "--network", "regtest", "--keys=1000"},
       usage_error("invalid value '1000' for '--keys <KEYS>': 1000 is not in 0..=255", kFundKeysUsage)},
      {stake({"--count", "4294967296"}),
       usage_error("invalid value '4294967296' for '--count <COUNT>': 4294967296 is not in 0..=4294967295",
                   kStakeUsage)},
      {stake({"--fee-rate", "18446744073709551616"}),
       usage_error("invalid value '18446744073709551616' for '--fee-rate <FEE_RATE>': 18446744073709551616 is not "
                   "in 0..=18446744073709551615",
                   kStakeUsage)},
      {stake({"--fee-rate", "99999999999999999999999"}),
       usage_error("invalid value '99999999999999999999999' for '--fee-rate <FEE_RATE>': 99999999999999999999999 "
                   "is not in 0..=18446744073709551615",
                   kStakeUsage)},
      {stake({"--fee-rate=-1"}),
       usage_error("invalid value '-1' for '--fee-rate <FEE_RATE>': invalid digit found in string", kStakeUsage)},
      {stake({"--count", "+3"}),
       usage_error("invalid value '+3' for '--count <COUNT>': invalid digit found in string", kStakeUsage)},
      {stake({"--count", "0x10"}),
       usage_error("invalid value '0x10' for '--count <COUNT>': invalid digit found in string", kStakeUsage)},
      {stake({"--count", " 3"}),
       usage_error("invalid value ' 3' for '--count <COUNT>': invalid digit found in string", kStakeUsage)},
      {stake({"--count", "3 "}),
       usage_error("invalid value '3 ' for '--count <COUNT>': invalid digit found in string", kStakeUsage)},
      {stake({"--count", "1e3"}),
       usage_error("invalid value '1e3' for '--count <COUNT>': invalid digit found in string", kStakeUsage)},
      {stake({"--count", "\xef\xbc\x93"}),  // FULLWIDTH DIGIT THREE
       usage_error("invalid value '\xef\xbc\x93' for '--count <COUNT>': invalid digit found in string", kStakeUsage)},
      {stake({"--count="}),
       usage_error("invalid value '' for '--count <COUNT>': cannot parse integer from empty string", kStakeUsage)},
      {node_record({"--seq", ""}),
       usage_error("invalid value '' for '--seq <SEQ>': cannot parse integer from empty string", kNodeRecordUsage)},
      // Text options must be valid UTF-8 (paths need not be).
      {team_sign({"--text", "a\xff"}),
       usage_error("invalid UTF-8 was detected in the value of '--text <TEXT>'", kTeamSignUsage)},
      {{"new-key", "--out", "k", "--network=\xc0\xae"},  // an overlong "."
       usage_error("invalid UTF-8 was detected in the value of '--network <NETWORK>'", kNewKeyUsage)},
      {team_sign({"--text", "\xed\xa0\x80"}),  // a surrogate
       usage_error("invalid UTF-8 was detected in the value of '--text <TEXT>'", kTeamSignUsage)},
  };
  for (const auto& c : cases) {
    const ToolResult r = run_tool(c.args);
    // Status 2 is kept for usage errors; a handler that fails gives 1.
    EXPECT_EQ(r.status, 2) << shown(c.args);
    // Errors go to standard error only, so a script that reads the tool's output never takes a
    // message for a result.
    EXPECT_EQ(r.out, "") << shown(c.args);
    EXPECT_EQ(r.err, c.err) << shown(c.args);
  }
}

// Each command given what its parser requires gets past the parser to its
// own handler: whatever the handler then does, it is no usage error.
TEST(CliDispatch, EveryCommandReachesAHandler) {
  // Every file these runs create goes into a fresh directory, so the commands that refuse an
  // existing --out do not trip over an earlier run.
  TempDir dir;
  // Nothing is created at this path. A command that wants to read a key or a coin list there fails
  // in its handler, which is as far as this test needs it to go.
  const std::string missing = dir.file("missing");
  // There is a row for each command, nested ones included. The values only have to satisfy the
  // parser: "v" is no public key and "00" is a very short post ID, but judging them is the
  // handlers' work. A new command needs a row here, as the test cannot notice that one is absent.
  const std::vector<std::vector<std::string>> runs = {
      {"new-key", "--out", dir.file("new-key")},
      // An unknown network keeps the node-key commands from asking for a password.
      {"new-node-key", "--network", "nonet", "--out", dir.file("node-key")},
      {"encrypt-node-key", "--network", "nonet", "--plain", missing, "--out", dir.file("encrypted")},
      {"fund-keys", "--network", "regtest"},
      {"announce-key", "new", "--out", dir.file("announce-key")},
      {"announce-sign", "--key", missing, "--network", "regtest", "--id", "1", "--level", "info", "--text", "t",
       "--expires", "1"},
      {"team-key", "new", "--out", dir.file("team-key")},
      {"team-key", "regtest", "--out", dir.file("team-key-regtest")},
      {"team-sign", "--key", missing, "--network", "regtest", "--channel", "dev", "--text", "t"},
      {"new-finality-seed", "--out", dir.file("seed")},
      {"stake", "--key", missing, "--coins", missing, "--voter", "v"},
      {"node-record", "--action", "retire", "--height", "1"},
      {"team-hide", "--key", missing, "--network", "regtest", "--channel", "dev", "--post", "00"},
  };
  for (const auto& args : runs) {
    const ToolResult r = run_tool(args);
    EXPECT_NE(r.status, 2) << shown(args) << r.err;
    // The tool may succeed or fail, but it must end in one of its own ways. Any other status, such
    // as one left by a crash, is caught here.
    EXPECT_TRUE(r.status == 0 || r.status == 1) << shown(args) << " status " << r.status;
    // The handlers' messages begin with a capital "Error:", so the lower-case word can only come
    // from the parser.
    EXPECT_FALSE(r.err.starts_with("error:")) << shown(args) << r.err;
    // A second sign of a parser error, looked for anywhere in the text, so a warning printed ahead
    // of it would not hide it.
    EXPECT_EQ(r.err.find("\nUsage: "), std::string::npos) << shown(args) << r.err;
  }
}

// Successful parses, checked on the records they convert into.

Cli parsed(const std::vector<std::string>& tail) {
  // The parser expects a full argument list with the program's name first, as main receives it, so
  // the name is put in front of the words under test.
  const std::vector<std::string> args = join({"qnmk-keytool"}, tail);
  auto result = parse_command_line(args);
  // A ParseExit in the result means that parsing ended with help or an error and gave no record.
  // Its error text goes into the failure message.
  if (auto* exit = std::get_if<ParseExit>(&result)) {
    ADD_FAILURE() << shown(tail) << " did not parse: " << exit->err;
    // The function has to return some Cli. The test is already marked as failed at this point, so
    // this record only lets it run on to its next check.
    return Cli{NewKey{}};
  }
  return std::get<Cli>(std::move(result));
}

// Parses the words and takes out the record of the expected type. A different command is reported
// by its index in the variant and replaced by an empty T, which is why T must be
// default-constructible.
template <typename T>
T parsed_as(const std::vector<std::string>& tail) {
  Cli cli = parsed(tail);
  // Asked before std::get, which would throw on the wrong alternative and end the test without
  // showing the arguments.
  if (!std::holds_alternative<T>(cli.command)) {
    ADD_FAILURE() << shown(tail) << " gave variant " << cli.command.index();
    return T{};
  }
  return std::get<T>(std::move(cli.command));
}

TEST(CliRecords, EachCommandGivesItsOwnVariant) {
  // The numbers are the positions of the alternatives in the command variant, in the order in
  // which the root's help lists the commands. Moving an alternative breaks this table even when
  // every command still parses.
  const std::pair<std::vector<std::string>, std::size_t> cases[] = {
      {{"new-key", "--out", "o"}, 0},
      {{"new-node-key", "--out", "o"}, 1},
      {{"encrypt-node-key", "--plain", "p", "--out", "o"}, 2},
      {{"fund-keys", "--network", "regtest"}, 3},
      {{"announce-key", "new", "--out", "o"}, 4},
      {{"announce-sign", "--key", "k", "--network", "n", "--id", "1", "--level", "l", "--text", "t", "--expires", "2"},
       5},
      {{"team-key", "new", "--out", "o"}, 6},
      {{"team-sign", "--key", "k", "--network", "n", "--channel", "c", "--text", "t"}, 7},
      {{"new-finality-seed", "--out", "o"}, 8},
      {{"stake", "--key", "k", "--coins", "c", "--voter", "v"}, 9},
      {{"node-record", "--action", "a", "--height", "1"}, 10},
      {{"team-hide", "--key", "k", "--network", "n", "--channel", "c", "--post", "p"}, 11},
  };
  for (const auto& [args, index] : cases) EXPECT_EQ(parsed(args).command.index(), index) << shown(args);

  // Both team-key commands share index 6, so the loop above cannot tell them apart. Comparing the
  // whole record also checks which nested alternative was chosen and that --out reached it.
  EXPECT_EQ(parsed_as<TeamKey>({"team-key", "new", "--out", "o"}), TeamKey{team_key::New{"o"}});
  EXPECT_EQ(parsed_as<TeamKey>({"team-key", "regtest", "--out", "r"}), TeamKey{team_key::Regtest{"r"}});
  EXPECT_EQ(parsed_as<AnnounceKey>({"announce-key", "new", "--out", "a"}), AnnounceKey{announce_key::New{"a"}});
}

TEST(CliRecords, DefaultsAndAbsentOptions) {
  // The extra parentheses around the record are for the macro: the preprocessor does not treat
  // braces as grouping, so the comma between the fields would otherwise split the argument in two.
  EXPECT_EQ(parsed_as<NewKey>({"new-key", "--out", "x"}), (NewKey{"regtest", "x"}));
  EXPECT_EQ(parsed_as<NewNodeKey>({"new-node-key", "--out", "x"}), (NewNodeKey{"regtest", "x"}));
  // The options are given in the opposite order to the record's fields, which shows that values
  // are matched by name and not by position.
  EXPECT_EQ(parsed_as<EncryptNodeKey>({"encrypt-node-key", "--out", "o", "--plain", "p"}),
            (EncryptNodeKey{"regtest", "p", "o"}));
  EXPECT_EQ(parsed_as<NewFinalitySeed>({"new-finality-seed", "--out", "s"}), (NewFinalitySeed{"regtest", "s"}));
  // fund-keys has no default network, unlike the commands above. An --out left out stays nullopt,
  // while the threshold and the number of keys come as the numbers 2 and 3.
  EXPECT_EQ(parsed_as<FundKeys>({"fund-keys", "--network", "testnet"}), (FundKeys{"testnet", std::nullopt, 2, 3}));

  const auto s = parsed_as<Stake>({"stake", "--key", "k", "--coins", "c", "--voter", "v"});
  // The amount stays text, "10", because the parser does not interpret it, while the count is
  // already the number 3. The fee rate is nullopt although the help speaks of a default of 2: the
  // parser does not fill that one in, so a handler can tell "not given" from "2".
  EXPECT_EQ(s, (Stake{"regtest", "k", "c", "v", {}, false, 3, "10", std::nullopt}));

  // The fields are checked one by one here, so a failure names the field that is wrong. --anchor
  // is given to show that it can stand without --signed-record.
  const auto n = parsed_as<NodeRecord>({"node-record", "--action", "register", "--height", "5", "--anchor", "a"});
  EXPECT_EQ(n.network, "regtest");
  EXPECT_EQ(n.action, "register");
  EXPECT_EQ(n.key, std::nullopt);
  EXPECT_EQ(n.coins, std::nullopt);
  EXPECT_EQ(n.node_key, std::nullopt);
  EXPECT_EQ(n.anchor, "a");
  EXPECT_EQ(n.signed_record, std::nullopt);
  EXPECT_EQ(n.height, 5u);
  EXPECT_EQ(n.seq, 1u);
  // Commission is kept as text, like the stake's amount, while seq and services are turned into
  // numbers.
  EXPECT_EQ(n.commission, "0");
  EXPECT_EQ(n.reward_address, std::nullopt);
  // The name has an empty default, so leaving it out gives an empty string and not nullopt; the
  // record cannot tell that from "--name=".
  EXPECT_EQ(n.name, "");
  EXPECT_EQ(n.services, 0u);
  EXPECT_EQ(n.fee_rate, std::nullopt);

  const auto a = parsed_as<AnnounceSign>({"announce-sign", "--key", "k", "--network", "mainnet", "--id", "7", "--level",
                                          "info", "--text", "hello", "--expires", "9"});
  // The first nullopt is the issued time, which the handler replaces with the current clock; the
  // second is the min_version.
  EXPECT_EQ(a, (AnnounceSign{"k", "mainnet", 7, "info", "hello", std::nullopt, 9, std::nullopt}));
}

TEST(CliRecords, EveryOptionGiven) {
  // The parser checks only that each number fits its width. A threshold of 255 with 0 keys makes
  // no sense as a multisig, yet it parses, so it is for the handler to judge.
  EXPECT_EQ(parsed_as<FundKeys>({"fund-keys", "--keys", "0", "--threshold", "255", "--out", "d", "--network", "x"}),
            (FundKeys{"x", "d", 255, 0}));
  // The options are given in reverse. "007" becomes 7, the largest 64-bit number is accepted for
  // the expiry, and an issued time of 0 is a given value, distinct from nullopt.
  EXPECT_EQ(parsed_as<AnnounceSign>({"announce-sign", "--min-version", "1.2.3", "--expires", "18446744073709551615",
                                     "--issued", "0", "--text", "t", "--level", "critical", "--id", "007", "--network",
                                     "testnet", "--key", "k"}),
            (AnnounceSign{"k", "testnet", 7, "critical", "t", 0, 18446744073709551615u, "1.2.3"}));
  // The accented letter is two bytes in UTF-8, and both must arrive unchanged, as the text is what
  // gets signed.
  EXPECT_EQ(parsed_as<TeamSign>(
                {"team-sign", "--text", "h\xc3\xa9llo", "--channel", "ideas", "--network", "n", "--key", "k"}),
            (TeamSign{"k", "n", "ideas", "h\xc3\xa9llo"}));
  EXPECT_EQ(parsed_as<TeamHide>({"team-hide", "--post", "ab", "--channel", "dev", "--network", "n", "--key", "k"}),
            (TeamHide{"k", "n", "dev", "ab"}));
  // The two seeds keep the order in which they were given, s2 before s1, even with the flag
  // standing between them. The count is the largest 32-bit number, one below the value refused in
  // the table of errors.
  EXPECT_EQ(parsed_as<Stake>({"stake",
                              "--network",
                              "testnet",
                              "--key",
                              "k",
                              "--coins",
                              "c",
                              "--voter",
                              "v",
                              "--finality-seed",
                              "s2",
                              "--new-finality-seed",
                              "--finality-seed",
                              "s1",
                              "--count",
                              "4294967295",
                              "--amount",
                              "12.5",
                              "--fee-rate",
                              "18446744073709551615"}),
            (Stake{"testnet", "k", "c", "v", {"s2", "s1"}, true, 4294967295u, "12.5", 18446744073709551615u}));
  // Every option but --anchor is given, since that one cannot stand with --signed-record; its
  // field is the nullopt in the middle. A height of 0 is accepted here.
  EXPECT_EQ(
      parsed_as<NodeRecord>({"node-record", "--network",        "testnet", "--action",   "update", "--key",
                             "k",           "--coins",          "c",       "--node-key", "nk",     "--signed-record",
                             "rec",         "--height",         "0",       "--seq",      "2",      "--commission",
                             "10",          "--reward-address", "addr",    "--name",     "helper", "--services",
                             "4294967295",  "--fee-rate",       "3"}),
      (NodeRecord{"testnet", "update", "k", "c", "nk", std::nullopt, "rec", 0, 2, "10", "addr", "helper", 4294967295u,
                  3}));
}

TEST(CliRecords, ValuesAsGiven) {
  // Joined by "=" or as the next argument: the same record.
  const std::pair<std::vector<std::string>, std::vector<std::string>> same[] = {
      {{"new-key", "--out=x", "--network=testnet"}, {"new-key", "--out", "x", "--network", "testnet"}},
      {{"stake", "--key=k", "--coins=c", "--voter=v", "--finality-seed=a", "--finality-seed=b", "--count=5",
        "--fee-rate=0"},
       {"stake", "--key", "k", "--coins", "c", "--voter", "v", "--finality-seed", "a", "--finality-seed", "b",
        "--count", "5", "--fee-rate", "0"}},
      {{"node-record", "--action=retire", "--height=9", "--name=n", "--services=1"},
       {"node-record", "--action", "retire", "--height", "9", "--name", "n", "--services", "1"}},
  };
  // Whole commands are compared, so a value that landed in the wrong field in just one of the two
  // forms would show up.
  for (const auto& [joined, separate] : same) EXPECT_EQ(parsed(joined), parsed(separate)) << shown(joined);

  // After "=" anything is the value: a leading "-", another "=", nothing.
  EXPECT_EQ(parsed_as<TeamSign>({"team-sign", "--key", "k", "--network", "n", "--channel", "c", "--text=-abc"}).text,
            "-abc");
  // Only the first "=" separates the name from the value; later ones belong to the value.
  EXPECT_EQ(parsed_as<TeamSign>({"team-sign", "--key", "k", "--network", "n", "--channel", "c", "--text=a=b"}).text,
            "a=b");
  // Joined to its option, "--help" is ordinary text and asks for no help page. This and
  // "--text=-abc" are the way to pass a text that begins with a dash, since as a separate argument
  // it is taken for an option.
  EXPECT_EQ(parsed_as<TeamSign>({"team-sign", "--key", "k", "--network", "n", "--channel", "c", "--text=--help"}).text,
            "--help");
  EXPECT_EQ(parsed_as<NodeRecord>({"node-record", "--action", "a", "--height", "1", "--name="}).name, "");
  EXPECT_EQ(
      parsed_as<Stake>({"stake", "--key", "k", "--coins", "c", "--voter", "v", "--finality-seed=-s"}).finality_seeds,
      std::vector<std::string>{"-s"});
  // "-" alone and an empty argument are values, not options.
  EXPECT_EQ(parsed_as<Stake>({"stake", "--key", "-", "--coins", "c", "--voter", "-"}).voter, "-");
  // An empty path passes the parser; what it means is left to the handler that opens the file.
  EXPECT_EQ(parsed_as<NewKey>({"new-key", "--out", ""}).out, "");
  // Paths are taken verbatim, valid UTF-8 or not; text keeps its bytes.
  EXPECT_EQ(parsed_as<NewKey>({"new-key", "--out", "dir/\xff\xfe key"}).out, "dir/\xff\xfe key");
  // Nothing is trimmed: the spaces around the network's name and a text that is a single line feed
  // both reach the record as they were typed.
  EXPECT_EQ(parsed_as<TeamSign>({"team-sign", "--key", "k", "--network", " n ", "--channel", "c", "--text", "\n"}),
            (TeamSign{"k", " n ", "c", "\n"}));
  // Leading zeros are digits like any other.
  EXPECT_EQ(parsed_as<FundKeys>({"fund-keys", "--network", "n", "--threshold", "000000000000000000000255"}).threshold,
            255);
}

TEST(CliRecords, FinalitySeedsAndTheFlag) {
  const auto base = std::vector<std::string>{"stake", "--key", "k", "--coins", "c", "--voter", "v"};
  // With no seed given the list is empty, not absent, so the conversion must not count it as a
  // missing option.
  EXPECT_EQ(parsed_as<Stake>(base).finality_seeds, std::vector<std::string>{});
  EXPECT_FALSE(parsed_as<Stake>(base).new_finality_seed);
  EXPECT_TRUE(parsed_as<Stake>(join(base, {"--new-finality-seed"})).new_finality_seed);
  // Repeats are kept, and nothing is sorted. The help allows one seed per stake, so the position
  // in this list carries meaning: b, a, b must not shrink to two entries.
  EXPECT_EQ(parsed_as<Stake>(join(base, {"--finality-seed", "b", "--finality-seed", "a", "--finality-seed", "b"}))
                .finality_seeds,
            (std::vector<std::string>{"b", "a", "b"}));
}

// The conversion's own failures cannot come from a real parse; they guard a
// definition and a conversion that disagree.
ArgMatches with_command(std::string name, std::vector<std::pair<std::string, std::vector<MatchValue>>> values = {}) {
  // Builds by hand what the parser would hand over: a root that holds only the chosen subcommand,
  // with the option values one level down. Without `values` the subcommand has none, not even the
  // defaults a real parse would fill in.
  ArgMatches root;
  root.subcommand = SubcommandMatch{std::move(name), std::make_unique<ArgMatches>()};
  root.subcommand->matches->values = std::move(values);
  return root;
}

ArgMatches with_child(std::string name, std::string child,
                      std::vector<std::pair<std::string, std::vector<MatchValue>>> values = {}) {
  // The same for a nested command such as "team-key new": the values go to the innermost level,
  // and the middle one holds nothing but the child's name.
  ArgMatches root = with_command(std::move(name));
  // The middle level sits behind a unique_ptr, so this reference points into the heap and does not
  // depend on where root itself is kept.
  ArgMatches& cmd = *root.subcommand->matches;
  cmd.subcommand = SubcommandMatch{std::move(child), std::make_unique<ArgMatches>()};
  cmd.subcommand->matches->values = std::move(values);
  return root;
}

// Takes the matches by value and moves them on, because they own their nested levels through
// unique_ptr and cannot be copied.
std::string conversion_error(ArgMatches matches) {
  auto cli = cli_from_matches(std::move(matches));
  // No expected message reads like this, so a conversion that succeeds when it should fail shows
  // up as a failed comparison.
  if (cli) return "(converted)";
  return cli.error().message;
}

// In these messages the options carry the record's names, with an underscore, as in
// new_finality_seed. The stake case also lacks the count, but the flag is declared earlier and is
// the one reported. The fund-keys case gives 256 for a field that ends at 255: it is refused and
// not cut down to 0.
TEST(CliConversion, Failures) {
  using V = std::vector<MatchValue>;
  // An empty tree is the simplest mismatch: the definition requires a command, so the parser would
  // have stopped before this point.
  EXPECT_EQ(conversion_error(ArgMatches{}), "a subcommand is required but one was not provided");
  EXPECT_EQ(conversion_error(with_command("bogus")), "the subcommand 'bogus' wasn't recognized");
  // The network has a default in the definition, yet it is reported as missing here. Defaults are
  // filled in by the parser, and the conversion does not supply them a second time.
  EXPECT_EQ(conversion_error(with_command("new-key")), "the following required argument was not provided: network");
  EXPECT_EQ(conversion_error(with_command("new-key", {{"out", V{std::string("o")}}})),
            "the following required argument was not provided: network");
  // The counterpart of the case above: with the network present and --out absent, the next field
  // in order is named.
  EXPECT_EQ(conversion_error(with_command("new-key", {{"network", V{std::string("n")}}})),
            "the following required argument was not provided: out");
  // The first missing one in declaration order, the flag included.
  EXPECT_EQ(conversion_error(with_command("stake", {{"network", V{std::string("n")}},
                                                    {"key", V{std::string("k")}},
                                                    {"coins", V{std::string("c")}},
                                                    {"voter", V{std::string("v")}},
                                                    {"amount", V{std::string("10")}}})),
            "the following required argument was not provided: new_finality_seed");
  // A value the record cannot hold counts as missing.
  EXPECT_EQ(conversion_error(with_command("fund-keys", {{"network", V{std::string("n")}},
                                                        {"threshold", V{std::uint64_t{256}}},
                                                        {"keys", V{std::uint64_t{3}}}})),
            "the following required argument was not provided: threshold");
  // A known command with no child and one with an unknown child fail with the same two messages as
  // at the root, so each nested level makes both checks for itself.
  EXPECT_EQ(conversion_error(with_command("team-key")), "a subcommand is required but one was not provided");
  EXPECT_EQ(conversion_error(with_child("team-key", "old")), "the subcommand 'old' wasn't recognized");
  EXPECT_EQ(conversion_error(with_child("team-key", "new")), "the following required argument was not provided: out");
  EXPECT_EQ(conversion_error(with_command("announce-key")), "a subcommand is required but one was not provided");
  EXPECT_EQ(conversion_error(with_child("announce-key", "regtest")), "the subcommand 'regtest' wasn't recognized");

  // One tree that is complete, to show that the helpers build what the conversion accepts and that
  // the failures above come from what was left out.
  auto ok = cli_from_matches(with_child("team-key", "regtest", {{"out", V{std::string("r")}}}));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->command, KeytoolCommand(TeamKey{team_key::Regtest{"r"}}));

  // The nested conversion is called directly, without a root above it, and must find the missing
  // child on its own.
  ArgMatches announce;
  EXPECT_EQ(announce_key_from_matches(std::move(announce)).error().message,
            "a subcommand is required but one was not provided");

  // A conversion failure is shown to the user like any usage error: status 2, nothing on standard
  // output, and the message in the usual frame with the root's usage.
  const ParseExit exit =
      format_conversion_error(build_cli_command(), ConversionError{"the subcommand 'x' wasn't recognized"});
  EXPECT_EQ(exit.status, 2);
  EXPECT_EQ(exit.out, "");
  EXPECT_EQ(exit.err, usage_error("the subcommand 'x' wasn't recognized", kRootUsage));
}

TEST(CliDefinition, TreeAndDefaults) {
  const CommandDef root = build_cli_command();
  EXPECT_EQ(root.name, "qnmk-keytool");
  EXPECT_EQ(root.group, "Cli");
  // Help is not listed among the options here, although every command accepts -h and --help.
  EXPECT_TRUE(root.options.empty());
  EXPECT_TRUE(root.requires_child);
  std::vector<std::string> names, groups;
  std::vector<std::string> conflicts;
  for (const auto& cmd : root.children) {
    names.push_back(cmd.name);
    groups.push_back(cmd.group);
    // A command asks for a subcommand exactly when it has some. With the flag wrongly set, a plain
    // command could never be run; with it missing, a bare "team-key" would get past the parser
    // with no child to convert.
    EXPECT_EQ(cmd.requires_child, !cmd.children.empty()) << cmd.name;
    for (const auto& o : cmd.options) {
      // Every conflict is gathered into one list, so one that is added or lost anywhere changes
      // the comparison below.
      if (!o.conflicts_with.empty()) conflicts.push_back(cmd.name + " " + o.id + " " + o.conflicts_with);
    }
    for (const auto& child : cmd.children) {
      for (const auto& o : child.options) EXPECT_TRUE(o.conflicts_with.empty());
    }
  }
  // The order matters twice: the help lists the commands this way, and each position here is the
  // index that EachCommandGivesItsOwnVariant expects in the record.
  EXPECT_EQ(names, (std::vector<std::string>{"new-key", "new-node-key", "encrypt-node-key", "fund-keys", "announce-key",
                                             "announce-sign", "team-key", "team-sign", "new-finality-seed", "stake",
                                             "node-record", "team-hide"}));
  EXPECT_EQ(groups, (std::vector<std::string>{"NewKey", "NewNodeKey", "EncryptNodeKey", "FundKeys", "AnnounceKey",
                                              "AnnounceSign", "TeamKey", "TeamSign", "NewFinalitySeed", "Stake",
                                              "NodeRecord", "TeamHide"}));
  // The conflict is declared on anchor alone, but the table of errors shows that it is refused in
  // either order and that --anchor is always named first.
  EXPECT_EQ(conflicts, std::vector<std::string>{"node-record anchor signed_record"});
  // Children 6 and 4 are team-key and announce-key, counted from 0 in the list of names above. The
  // sizes are ASSERTs because the lines after them index into the nested lists.
  ASSERT_EQ(root.children[6].children.size(), 2u);
  EXPECT_EQ(root.children[6].children[0].group, "New");
  EXPECT_EQ(root.children[6].children[1].group, "Regtest");
  ASSERT_EQ(root.children[4].children.size(), 1u);
  EXPECT_EQ(root.children[4].children[0].name, "new");

  // The integer defaults: decimal text rendered once and reused.
  EXPECT_EQ(default_threshold(), "2");
  EXPECT_EQ(default_keys(), "3");
  EXPECT_EQ(default_count(), "3");
  EXPECT_EQ(default_seq(), "1");
  EXPECT_EQ(default_services(), "0");
  // The same address twice shows that the function returns a reference to one stored string and
  // does not render the number again on each call.
  EXPECT_EQ(&default_seq(), &default_seq());
  // Child 10 is node-record, and its option 8, counted from 0, is --seq: network, action, key,
  // coins, node-key, anchor, signed-record and height come before it. An option inserted ahead of
  // --seq moves this index.
  EXPECT_EQ(build_cli_command().children[10].options[8].default_text, "1");
}

}  // namespace
}  // namespace qnmk::keytool
