// new-node-key and encrypt-node-key end to end, through the built binary;
// the terminal paths under a pseudo-terminal driven by pty_run.py.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "keytool/tool_runner.hpp"
#include "qnmk/common/hex.hpp"
#include "qnmk/wallet_core/keys.hpp"
#include "qnmk/platform/os_error.hpp"
#include "qnmk/wallet_core/node_key_file.hpp"

namespace qnmk {
namespace {

using test::file_mode;
using test::read_file;
using test::run_tool;
using test::TempDir;
using test::ToolOptions;
using test::ToolResult;
using test::write_file;

constexpr const char* kVar = "QNMK_SERVICE_KEY_PASSWORD";
// 64 hex digits without a line feed; the tests add one when they write the plain file, giving the
// same 65 bytes that new-key writes.
const std::string kPlainHex = "e91671c46231f833a6406ccbea0e3e392c76c167bac1cb013f6f1013980455c2";

ToolOptions with_password(const std::string& password) {
  ToolOptions o;
  o.set_env = {{kVar, password}};
  return o;
}
// The variable is removed explicitly, so a password set in the shell that runs the tests doesn't
// decide the outcome.
ToolOptions without_password() {
  ToolOptions o;
  o.unset_env = {kVar};
  return o;
}

// For errors without a cause; the cases with a "Caused by" part spell out their whole text.
std::string err_line(const std::string& text) { return "Error: " + text + "\n"; }

// Expected when the variable is unset and the tool has no terminal to ask on. Both commands give
// the same text.
const std::string kNeeded =
    "Error: the node key file is encrypted: set QNMK_SERVICE_KEY_PASSWORD or start from a terminal to be asked for "
    "its password\n";

// Goes from key to 1-of-1 condition to lock hash to address, so the node key's address is built
// the same way as the one new-key reports.
std::string address_for(const PublicKey33& pk, Network n) {
  return *address_of(lock_hash(single_key_condition(pk)), network_params(n));
}

// The four report lines for a key, an address and a path.
std::string node_key_report(const std::string& pk_hex, const std::string& address, const std::string& path) {
  // The path appears twice, in the third line and in the start command of the fourth, so a test
  // has to pass it exactly as it was given to --out.
  return "node key: " + pk_hex + "\n" + "address:  " + address +
         " (the node key's own: never name it as --reward-address)\n" + "encrypted key written to " + path + "\n" +
         "Start the helper with `qnmk-node --service-node " + path +
         "`; it takes the password from QNMK_SERVICE_KEY_PASSWORD or asks for it at start.\n";
}

// Proves a written file opens with the given network and password. On failure it records the error
// and returns a default secret, so the caller goes on to its own checks instead of reading an
// empty optional.
SecpSecret decrypt_file(const std::string& path, Network n, const std::string& password) {
  const std::string bytes = read_file(path);
  auto secret = decrypt_node_key_file(
      ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), n, password);
  EXPECT_TRUE(secret.has_value());
  return secret.value_or(SecpSecret());
}

// "eight ch" has exactly 8 characters, the space included: the shortest password accepted. The 7
// characters of "1234567" in FailuresInOrder are the other side of that limit.
TEST(NewNodeKey, PasswordFromTheVariable) {
  TempDir dir;
  const std::string out = dir.file("node.key");
  const ToolResult r = run_tool({"new-node-key", "--network", "testnet", "--out", out}, with_password("eight ch"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(file_mode(out), 0600);
  ASSERT_EQ(read_file(out).size(), 117u);

  // The expected report comes from the key decrypted out of the file, so it matches only if the
  // tool reported the key it really stored.
  const SecpSecret secret = decrypt_file(out, Network::Testnet, "eight ch");
  const PublicKey33 pk = public_key_of(secret);
  EXPECT_EQ(r.out, node_key_report(hex_encode(pk), address_for(pk, Network::Testnet), out));
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4);
  EXPECT_EQ(r.out.find("eight ch"), std::string::npos);
}

// Without --network both results must agree on regtest: the address has the rqnmk prefix, and the
// file decrypts as a regtest one. The returned secret isn't needed, as decrypt_file holds the
// expectation itself.
TEST(NewNodeKey, DefaultsToRegtest) {
  TempDir dir;
  const ToolResult r = run_tool({"new-node-key", "--out", dir.file("k")}, with_password("password"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\naddress:  rqnmk1"), std::string::npos) << r.out;
  decrypt_file(dir.file("k"), Network::Regtest, "password");
}

// Fixes the order of the checks: network, then the password's presence, text and length, then the
// path. A case with two faults shows which comes first: "exists, no terminal" has a taken path and
// no password, and must report the password.
TEST(NewNodeKey, FailuresInOrder) {
  TempDir dir;
  const std::string out = dir.file("node.key");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    ToolOptions options;
    // The whole of stderr, compared exactly, so an extra warning fails the case too.
    std::string err;
  };
  std::string taken = dir.file("taken");
  write_file(taken, "keep me");
  const std::vector<Case> cases = {
      // The network comes before the password.
      {"network", {"new-node-key", "--network", "Mainnet", "--out", out}, without_password(),
       err_line("unknown network `Mainnet`")},
      {"no terminal", {"new-node-key", "--out", out}, without_password(), kNeeded},
      {"not text", {"new-node-key", "--out", out}, with_password("pass\xffword"),
       err_line("QNMK_SERVICE_KEY_PASSWORD isn't valid text")},
      {"too short", {"new-node-key", "--out", out}, with_password("1234567"),
       err_line("the password must be at least 8 characters")},
      // An existing path is refused only once the password is given.
      {"exists", {"new-node-key", "--out", taken}, with_password("long enough"),
       err_line(taken + " already exists; refusing to overwrite a key")},
      {"exists, no terminal", {"new-node-key", "--out", taken}, without_password(), kNeeded},
      {"no folder", {"new-node-key", "--out", dir.file("none/node.key")}, with_password("long enough"),
       "Error: creating " + dir.file("none/node.key") +
           "\n\nCaused by:\n    0: can't read or write the node key file: No such file or directory (os error 2)\n"
           "    1: No such file or directory (os error 2)\n"},
  };
  for (const Case& c : cases) {
    const ToolResult r = run_tool(c.args, c.options);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    // -1 means there is no file, so a refused run must not leave even an empty one behind.
    EXPECT_EQ(file_mode(out), -1) << c.name;
  }
  // Checked after all the cases, two of which aim at this path.
  EXPECT_EQ(read_file(taken), "keep me");
}

TEST(EncryptNodeKey, FromAPlainKeyFile) {
  TempDir dir;
  const std::string plain = dir.file("plain.key");
  const std::string out = dir.file("node.key");
  write_file(plain, kPlainHex + "\n", 0600);
  const ToolResult r =
      run_tool({"encrypt-node-key", "--network", "mainnet", "--plain", plain, "--out", out}, with_password("abcdefgh"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::array<std::uint8_t, 32> b{};
  ASSERT_TRUE(hex_decode_into(kPlainHex, b));
  // Worked out from the constant, not from either file, so the report and the decrypted secret
  // below both show that encrypting kept the same key.
  const PublicKey33 pk = public_key_of(SecpSecret(b));
  // The usual four lines come first, then the reminder about the plain file, which this command
  // leaves in place.
  EXPECT_EQ(r.out, node_key_report(hex_encode(pk), address_for(pk, Network::Mainnet), out) + "The plain file " +
                       plain +
                       " is unchanged. Once the helper starts with the new file, delete the plain one yourself (and "
                       "any copies or backups of it): until then it still holds the key unencrypted.\n");
  EXPECT_EQ(read_file(plain), kPlainHex + "\n");
  EXPECT_EQ(file_mode(out), 0600);
  EXPECT_EQ(decrypt_file(out, Network::Mainnet, "abcdefgh"), SecpSecret(b));
}

// Feeds new-key's file straight into encrypt-node-key, so it also shows that the format one writes
// is the format the other reads.
TEST(EncryptNodeKey, SameAddressAsNewKey) {
  TempDir dir;
  const ToolResult made = run_tool({"new-key", "--network", "testnet", "--out", dir.file("plain")});
  ASSERT_EQ(made.status, 0) << made.err;
  const ToolResult r = run_tool(
      {"encrypt-node-key", "--network", "testnet", "--plain", dir.file("plain"), "--out", dir.file("enc")},
      with_password("abcdefgh"));
  ASSERT_EQ(r.status, 0) << r.err;
  // "address: " is 9 characters long, so the address starts at offset 9 and runs to the first line
  // feed, less those 9.
  const std::string new_key_address = made.out.substr(9, made.out.find('\n') - 9);
  // "pubkey:  " is also 9 characters, with two spaces; the 33-byte key after it takes 66 hex
  // digits.
  const std::string new_key_pubkey = made.out.substr(made.out.find("pubkey:  ") + 9, 66);
  // Cut before the third line, which names the output path; only the key and address lines are
  // compared.
  EXPECT_EQ(r.out.substr(0, r.out.find("encrypted key")),
            "node key: " + new_key_pubkey + "\naddress:  " + new_key_address +
                " (the node key's own: never name it as --reward-address)\n");
}

// Errors from the network name and a missing password stand alone, while the later ones, a short
// password and a taken path included, come as the cause under "encrypting" and the plain file's
// path. new-node-key reports those two without such a wrapper.
TEST(EncryptNodeKey, Failures) {
  TempDir dir;
  const std::string plain = dir.file("plain.key");
  write_file(plain, kPlainHex + "\n", 0600);
  const std::string encrypted = dir.file("enc.key");
  // Made with the same password the "encrypted input" case gives, so that refusal is about the
  // kind of file and not about a wrong password.
  ASSERT_EQ(run_tool({"new-node-key", "--out", encrypted}, with_password("abcdefgh")).status, 0);
  const std::string junk = dir.file("junk");
  write_file(junk, "not a key");
  const std::string taken = dir.file("taken");
  write_file(taken, "keep me");
  const std::string out = dir.file("out.key");
  // Shared by the encrypted and the junk input: --plain takes only the 64 hex digits, and the
  // message doesn't tell the two apart.
  const std::string not_a_key =
      "the node key file doesn't hold a key (64 hex digits, as qnmk-keytool new-key writes, or an encrypted node key "
      "file)";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    ToolOptions options;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"network", {"encrypt-node-key", "--network", "x", "--plain", plain, "--out", out}, without_password(),
       err_line("unknown network `x`")},
      {"no terminal", {"encrypt-node-key", "--plain", plain, "--out", out}, without_password(), kNeeded},
      {"encrypted input", {"encrypt-node-key", "--plain", encrypted, "--out", out}, with_password("abcdefgh"),
       "Error: encrypting " + encrypted + "\n\nCaused by:\n    " + not_a_key + "\n"},
      {"junk input", {"encrypt-node-key", "--plain", junk, "--out", out}, with_password("abcdefgh"),
       "Error: encrypting " + junk + "\n\nCaused by:\n    " + not_a_key + "\n"},
      {"missing input", {"encrypt-node-key", "--plain", dir.file("absent"), "--out", out}, with_password("abcdefgh"),
       "Error: encrypting " + dir.file("absent") +
           "\n\nCaused by:\n    0: can't read or write the node key file: No such file or directory (os error 2)\n"
           "    1: No such file or directory (os error 2)\n"},
      {"too short", {"encrypt-node-key", "--plain", plain, "--out", out}, with_password("short"),
       "Error: encrypting " + plain + "\n\nCaused by:\n    the password must be at least 8 characters\n"},
      {"exists", {"encrypt-node-key", "--plain", plain, "--out", taken}, with_password("abcdefgh"),
       "Error: encrypting " + plain + "\n\nCaused by:\n    " + taken +
           " already exists; refusing to overwrite a key\n"},
  };
  for (const Case& c : cases) {
    const ToolResult r = run_tool(c.args, c.options);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(file_mode(out), -1) << c.name;
  }
  EXPECT_EQ(read_file(taken), "keep me");
  // The source must survive each failure, as it may be the only copy of the key.
  EXPECT_EQ(read_file(plain), kPlainHex + "\n");
}

// ---------------------------------------------------------------- terminal

struct PtyRun {
  // No real run gives this value: an exit status is 0 to 255 and a death by signal is a small
  // negative number. It stays when the helper script can't be started, so the status checks then
  // fail.
  int status = -999;
  // The tool's stdout and stderr are kept apart from what shows on the terminal, so a test can
  // tell a prompt from a report.
  std::string out, err, tty;
  // One entry for each prompt: whether the terminal was echoing while the tool waited there. It
  // must be false for a password.
  std::vector<bool> echo_at_prompts;
  int answered = 0;
  bool echo_after = false;
};

// Single quotes keep the shell from reading anything inside them, so only a quote itself needs
// care: it closes the string, adds an escaped quote and opens it again. For example it's becomes
// 'it'\''s'.
std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the tool under a pseudo-terminal, typing `answers` at its prompts
// (an empty optional is Ctrl-C).
PtyRun run_on_terminal(const std::vector<std::optional<std::string>>& answers, const std::vector<std::string>& args) {
  // popen hands the line to a shell, so each path, answer and argument has to go through
  // shell_quote; the passwords used here contain spaces.
  std::string cmd = "python3 " + shell_quote(std::string(QNMK_SOURCE_DIR) + "/tests/keytool/pty_run.py");
  // The order of these options is the order of the prompts, so an answer and an interrupt can be
  // mixed, as the Ctrl-C test does.
  for (const auto& a : answers) cmd += a ? " --answer " + shell_quote(*a) : std::string(" --interrupt");
  // The -- ends the script's own options; what follows is the tool's command line, whose --out and
  // --network must not be taken by the script.
  cmd += " -- " + shell_quote(QNMK_KEYTOOL_BIN);
  for (const auto& a : args) cmd += " " + shell_quote(a);
  std::string json;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return {};
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) json.append(buf, n);
  // This is the script's exit status, not the tool's. The tool's own arrives as "status" in the
  // JSON, so a tool that fails as expected still gives 0 here.
  EXPECT_EQ(::pclose(p), 0) << "pty_run.py failed: " << json;
  const auto j = nlohmann::json::parse(json);
  PtyRun r;
  r.status = j["status"];
  r.out = j["stdout"];
  r.err = j["stderr"];
  r.tty = j["tty"];
  r.echo_at_prompts = j["echo_at_prompts"].get<std::vector<bool>>();
  r.answered = j["answered"];
  r.echo_after = j["echo_after"];
  return r;
}

// The terminal turns each line feed into \r\n on output. The answers don't appear between the
// prompts because echo is off, so any typed character shown would break the exact comparison.
const std::string kBothPrompts = "New password for the node key file: \r\nThe same password again: \r\n";

// The passwords are compared only after both prompts are answered, and the mismatch ends the run
// without asking again.
TEST(NodeKeyTerminal, TwoDifferentAnswers) {
  TempDir dir;
  const std::string out = dir.file("node.key");
  const PtyRun r = run_on_terminal({"first secret pw", "other secret pw"}, {"new-node-key", "--out", out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.answered, 2);
  EXPECT_EQ(r.err, "Error: the two passwords don't match\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.tty, kBothPrompts);  // prompts on the terminal, nothing typed shown
  EXPECT_EQ(r.echo_at_prompts, (std::vector<bool>{false, false}));
  // Echo must come back on the failing path too, or the user's shell would be left not showing
  // what is typed.
  EXPECT_TRUE(r.echo_after);
  EXPECT_EQ(file_mode(out), -1);
}

TEST(NodeKeyTerminal, SameAnswerTwiceWritesTheFile) {
  TempDir dir;
  const std::string out = dir.file("node.key");
  const PtyRun r = run_on_terminal({"typed secret pw", "typed secret pw"}, {"new-node-key", "--out", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.tty, kBothPrompts);
  // Looks for the start of the password rather than all of it, so a partly shown one is caught as
  // well.
  for (const std::string* s : {&r.out, &r.err, &r.tty}) EXPECT_EQ(s->find("typed secret"), std::string::npos) << *s;
  EXPECT_TRUE(r.echo_after);
  // Decrypting with the bare text shows that the line end typed after the password didn't become
  // part of it.
  const PublicKey33 pk = public_key_of(decrypt_file(out, Network::Regtest, "typed secret pw"));
  EXPECT_EQ(r.out, node_key_report(hex_encode(pk), address_for(pk, Network::Regtest), out));

  // encrypt-node-key asks the same way.
  write_file(dir.file("plain"), kPlainHex + "\n", 0600);
  const PtyRun e = run_on_terminal({"another pw 123", "another pw 123"},
                                   {"encrypt-node-key", "--plain", dir.file("plain"), "--out", dir.file("enc")});
  ASSERT_EQ(e.status, 0) << e.err;
  EXPECT_EQ(e.tty, kBothPrompts);
  EXPECT_TRUE(e.echo_after);
  EXPECT_EQ(e.out.find("another pw"), std::string::npos);
}

// "short" has 5 characters. Typed passwords have the same minimum of 8, and get the same message,
// as one from the variable.
TEST(NodeKeyTerminal, ShortTypedPasswordIsRefusedAfterTyping) {
  TempDir dir;
  const PtyRun r = run_on_terminal({"short", "short"}, {"new-node-key", "--out", dir.file("k")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: the password must be at least 8 characters\n");
  EXPECT_TRUE(r.echo_after);
  EXPECT_EQ(file_mode(dir.file("k")), -1);
}

TEST(NodeKeyTerminal, TypedBytesThatAreNotTextFailAsARead) {
  TempDir dir;
  const std::string out = dir.file("k");
  // \xe9 is an accented e in Latin-1. In UTF-8 it would open a three-byte sequence, but a space
  // follows, so the answer isn't valid text.
  const PtyRun r = run_on_terminal({"caf\xe9 latin-1", "caf\xe9 latin-1"}, {"new-node-key", "--out", out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.answered, 1);  // the first answer already fails
  const std::string os_text = OsError{EILSEQ}.text();
  // The same system text appears twice, in the message and as its cause. A bad value in the
  // variable gets its own "isn't valid text" error instead, as FailuresInOrder shows.
  EXPECT_EQ(r.err, "Error: can't read or write the node key file: " + os_text + "\n\nCaused by:\n    " + os_text + "\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.tty.find("latin-1"), std::string::npos);
  EXPECT_TRUE(r.echo_after);
  EXPECT_EQ(file_mode(out), -1);
}

// The interrupt comes at the second prompt, with echo already off and one password typed. The
// terminal must be restored even though a signal ends the process.
TEST(NodeKeyTerminal, CtrlCAtThePromptLeavesEchoOn) {
  TempDir dir;
  const PtyRun r = run_on_terminal({"typed secret pw", std::nullopt}, {"new-node-key", "--out", dir.file("k")});
  EXPECT_EQ(r.status, -2);  // killed by SIGINT, as without the prompt
  // The interrupt counts as an answer, so both prompts were reached.
  EXPECT_EQ(r.answered, 2);
  EXPECT_TRUE(r.echo_after);
  EXPECT_EQ(r.tty.find("typed secret"), std::string::npos);
  // The key file is written only after both prompts, so an interrupt there leaves nothing behind.
  EXPECT_EQ(file_mode(dir.file("k")), -1);
}

}  // namespace
}  // namespace qnmk
