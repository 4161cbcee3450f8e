// Every command that handles a secret or a password leaves neither in its
// memory: each run is stopped just before the process exits, all of its
// readable memory is copied, and the secrets of the run (raw, hex of either
// case) and its password must appear nowhere in it.
#include <blst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "keytool/exit_snapshot.hpp"
#include "keytool/tool_runner.hpp"
#include "qnmk/common/hex.hpp"
#include "qnmk/consensus/address.hpp"
#include "qnmk/platform/random.hpp"
#include "qnmk/wallet_core/finality_key.hpp"
#include "qnmk/wallet_core/keys.hpp"
#include "qnmk/wallet_core/node_key_file.hpp"

namespace qnmk {
namespace {

using test::ExitSnapshot;
using test::read_file;
using test::run_to_exit;
using test::TempDir;
using test::TracedOptions;

// Each option helper below either sets this variable or removes it, so a value in the tester's own
// environment cannot change what a run does.
constexpr const char* kPasswordVar = "QNMK_SERVICE_KEY_PASSWORD";

// The lambda takes an unsigned char because std::toupper is undefined for negative values, which a
// plain char can hold.
std::string to_upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// Gives two digits per byte: 10 bytes make 20 characters. Without system randomness the process
// aborts, as a predictable needle would make the search meaningless.
std::string random_hex(std::size_t bytes) {
  std::vector<std::uint8_t> b(bytes);
  if (!os_random_bytes(b)) std::abort();
  return hex_encode(b);
}

// A fresh password for each run: nothing else in the tool's memory can hold
// these bytes by chance.
std::string random_password() { return "pw " + random_hex(10); }

// What must not be in the memory of a run, each with a name for the report.
class Needles {
 public:
  // A secret: its raw bytes and its hex in lower and upper case, whole and
  // in pieces of 16 bytes (what one vector register holds).
  void secret(const std::string& name, std::span<const std::uint8_t> raw) {
    // A std::string keeps its length apart from its contents, so a secret with zero bytes in it is
    // still searched for in full.
    const std::string bytes(reinterpret_cast<const char*>(raw.data()), raw.size());
    pieces(name + " (raw)", bytes);
    pieces(name + " (hex)", hex_encode(raw));
    pieces(name + " (HEX)", to_upper(hex_encode(raw)));
  }
  // A secret given as the hex text of a key file.
  void secret_hex(const std::string& name, std::string_view file_text) {
    // The newline after the 64 digits is left out. A failed ASSERT only leaves this function: the
    // test is marked as failed, but its caller goes on without this needle.
    auto raw = hex_decode(file_text.substr(0, 64));
    ASSERT_TRUE(raw && raw->size() == 32) << name << ": " << file_text;
    secret(name, *raw);
  }
  // A finality key: the seed, and the scalar it derives in both byte orders.
  void finality_seed(const std::string& name, std::string_view file_text) {
    auto seed = hex_decode(file_text.substr(0, 64));
    ASSERT_TRUE(seed) << name;
    secret(name, *seed);
    // The coin and the index must be the ones the command itself derives with. With others the
    // search would look for a key the tool never held, and would pass without proving anything.
    auto key = eip2333_finality_key(*seed, TEST_FINALITY_COIN, 0);
    ASSERT_TRUE(key);
    secret(name + "'s finality key", key->scalar().b);
    // blst keeps a scalar with its lowest byte first. The reversed form shares no byte sequence
    // with it that the search could rely on, so it needs needles of its own.
    std::array<std::uint8_t, 32> be{};
    blst_bendian_from_scalar(be.data(), &key->scalar());
    secret(name + "'s finality key, big-endian", be);
  }
  // Searched for only as a whole; unlike a secret, a password is not cut into pieces.
  void password(const std::string& text) { add("the password", text); }

  // Goes on after a hit, so one run reports every needle that was left behind. The message gives
  // the needle's name and place, not its bytes.
  void expect_absent_from(const ExitSnapshot& snap) const {
    for (const auto& [name, bytes] : items_) {
      if (auto where = snap.find(bytes)) ADD_FAILURE() << name << " is still in the tool's memory at " << *where;
    }
  }

 private:
  void add(std::string name, std::string bytes) { items_.emplace_back(std::move(name), std::move(bytes)); }
  void pieces(const std::string& name, const std::string& bytes) {
    add(name, bytes);
    // Steps through whole pieces only: 32 raw bytes give 0..16 and 16..32, and 64 hex digits give
    // four. With the whole forms, one 32-byte secret makes 3 + 5 + 5 = 13 needles. A text of 16
    // bytes or fewer gets no pieces, since its only one would repeat the whole.
    for (std::size_t at = 0; at + kPiece <= bytes.size() && bytes.size() > kPiece; at += kPiece) {
      add(name + " bytes " + std::to_string(at) + ".." + std::to_string(at + kPiece), bytes.substr(at, kPiece));
    }
  }
  static constexpr std::size_t kPiece = 16;
  std::vector<std::pair<std::string, std::string>> items_;
};

// Comes from random_secret rather than from random_hex, because a secp256k1 secret must be above
// zero and below the group order, which 32 arbitrary bytes do not guarantee.
std::string random_secret_hex() {
  auto s = random_secret();
  if (!s) std::abort();
  return hex_encode(s->view());
}

// A key file holding a fresh random secp256k1 secret (also a good Ed25519
// seed); its hex.
std::string put_key_file(const std::string& path) {
  // The file gets a closing newline, the returned text does not; either form suits secret_hex,
  // which reads only the first 64 characters.
  const std::string hex = random_secret_hex();
  test::write_file(path, hex + "\n");
  return hex;
}

TracedOptions with_password(const std::string& password) {
  TracedOptions o;
  o.set_env = {{kPasswordVar, password}};
  return o;
}
// The variable is removed so that the password has to come from the typed answers. They are listed
// in the order of the prompts: two for a new password and its repeat, one to open an existing
// file.
TracedOptions typing(std::vector<std::string> answers) {
  TracedOptions o;
  o.unset_env = {kPasswordVar};
  o.answers = std::move(answers);
  return o;
}
// The default of run(), for commands that should need no password.
TracedOptions no_password() {
  TracedOptions o;
  o.unset_env = {kPasswordVar};
  return o;
}

// The secret is dropped once the address is built, since nothing is ever paid out to it. It is a
// Regtest address; the node-record runs that take it name no network.
std::string reward_address() {
  auto s = random_secret();
  return *address_of(lock_hash(single_key_condition(public_key_of(*s))), network_params(Network::Regtest));
}

// Writes a list with a single coin of 5000000000 units at output 1 of a random transaction id. It
// returns the path so that the call can stand inside an argument list.
std::string coins_file(const std::string& path) {
  test::write_file(path, R"([{"txid":")" + random_hex(32) +
                             R"(","vout":1,"amount_units":5000000000,"kind":"pay","spendable":true}])");
  return path;
}

// Each test runs the tool through run(), then collects the needles, often from the files that run
// has just written, and searches the copy for them. A key made by the tool is known only from its
// file, so its needles can only be built after the run.
class SecretsGoneAtExit : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so under AddressSanitizer the tool is not
  // started at all.
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps its own copies of memory (quarantine, fake stacks) and maps terabytes "
                    "of shadow memory: a copy of the whole process cannot be taken or judged there";
#endif
  }

  // Runs the tool to its exit; the run must end with `status`. The copy must
  // hold the stack too: the folder's path is there, in the arguments.
  ExitSnapshot run(const std::vector<std::string>& args, const TracedOptions& options = no_password(),
                   int status = 0) {
    ExitSnapshot snap = run_to_exit(args, options);
    // Without a copy there is neither a status nor a memory to judge. The snapshot goes back as it
    // is, and the caller reads skip_reason.
    if (!snap.skip_reason.empty()) return snap;
    EXPECT_EQ(snap.status, status) << snap.err;
    // Proves that the search can find something: a copy that missed parts of the memory would pass
    // every absence check. It follows that each command run through here needs at least one
    // argument with a path under `dir`.
    EXPECT_TRUE(snap.find(dir.path())) << "the copy of the tool's memory misses its arguments";
    return snap;
  }

  // Runs a command that writes a new key file at the path it is given last;
  // the key in that file must be gone from the run's memory.
  void expect_written_key_gone(std::vector<std::string> args, const std::string& name) {
    // The counter gives every call a path of its own, so a second call in one test does not meet
    // the first one's file. The path is appended last, so `args` must end with the option that
    // takes it.
    const std::string out = dir.file("written-" + std::to_string(written_++));
    args.push_back(out);
    const ExitSnapshot snap = run(args);
    if (!snap.skip_reason.empty()) GTEST_SKIP() << "cannot read the tool's memory: " << snap.skip_reason;
    Needles n;
    n.secret_hex(name, read_file(out));
    n.expect_absent_from(snap);
  }

  TempDir dir;

 private:
  int written_ = 0;
};

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would leave only that helper and the test would run on.
#define SKIP_IF_UNTRACED(snap) \
  if (!(snap).skip_reason.empty()) GTEST_SKIP() << "cannot read the tool's memory: " << (snap).skip_reason

TEST_F(SecretsGoneAtExit, NewKey) {
  expect_written_key_gone({"new-key", "--network", "testnet", "--out"}, "the new secret");
}

TEST_F(SecretsGoneAtExit, NewNodeKeyWithThePasswordFromTheEnvironmentOrTyped) {
  for (const bool typed : {false, true}) {
    SCOPED_TRACE(typed ? "typed" : "from the environment");
    const std::string password = random_password();
    // Each pass writes to its own file, so the second does not run into the key file of the first.
    const std::string out = dir.file(typed ? "typed.key" : "env.key");
    const ExitSnapshot snap = run({"new-node-key", "--network", "testnet", "--out", out},
                                  typed ? typing({password, password}) : with_password(password));
    SKIP_IF_UNTRACED(snap);
    const std::string file = read_file(out);
    // The new key is on disk only in encrypted form, so it has to be decrypted here to know what
    // to search for. This also shows that the tool took the password as it was given, typed or
    // not.
    auto secret = decrypt_node_key_file(ByteView(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()),
                                        Network::Testnet, password);
    ASSERT_TRUE(secret) << "the file does not open with the password given";
    Needles n;
    n.secret("the new node key", secret->view());
    n.password(password);
    n.expect_absent_from(snap);
  }
}

TEST_F(SecretsGoneAtExit, EncryptNodeKey) {
  const std::string plain = dir.file("plain"), out = dir.file("enc");
  const std::string hex = put_key_file(plain);
  const std::string password = random_password();
  const ExitSnapshot snap =
      run({"encrypt-node-key", "--network", "regtest", "--plain", plain, "--out", out}, with_password(password));
  SKIP_IF_UNTRACED(snap);
  Needles n;
  // The plain key was made before the run, so its hex is at hand and the encrypted output need not
  // be opened.
  n.secret_hex("the node key", hex);
  n.password(password);
  n.expect_absent_from(snap);
}

TEST_F(SecretsGoneAtExit, FundKeysTestnet) {
  const std::string out = dir.file("funds");
  const ExitSnapshot snap = run({"fund-keys", "--network", "testnet", "--out", out, "--threshold", "2", "--keys", "3"});
  SKIP_IF_UNTRACED(snap);
  Needles n;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(out + "/testnet")) {
    n.secret_hex(entry.path().filename().string(), read_file(entry.path().string()));
    ++files;
  }
  // Two funds of three keys each. A file missing from the listing would mean a key that nobody
  // searched for.
  EXPECT_EQ(files, 6);
  n.expect_absent_from(snap);
}

TEST_F(SecretsGoneAtExit, AnnounceKeyNewAndAnnounceSign) {
  expect_written_key_gone({"announce-key", "new", "--out"}, "the new announcement key");

  const std::string key = dir.file("given.key");
  const std::string seed = put_key_file(key);
  const ExitSnapshot sign_run =
      run({"announce-sign", "--key", key, "--network", "testnet", "--id", "7", "--level", "info", "--text",
           "Please update", "--issued", "1700000000", "--expires", "1700086400"});
  Needles sign_n;
  // The needles come from the 32-byte seed in the key file, the form in which the tool is given
  // this key.
  sign_n.secret_hex("the announcement key", seed);
  sign_n.expect_absent_from(sign_run);
}

TEST_F(SecretsGoneAtExit, TeamKeyNewTeamSignAndTeamHide) {
  expect_written_key_gone({"team-key", "new", "--out"}, "the new team key");

  const std::string key = dir.file("given.key");
  const std::string seed = put_key_file(key);
  // Both runs below read the same key file, so one set of needles serves for the two.
  Needles n;
  n.secret_hex("the team key", seed);
  n.expect_absent_from(
      run({"team-sign", "--key", key, "--network", "regtest", "--channel", "general", "--text", "hello all"}));
  // The post id is 32 random bytes that belong to no post made here; the run must still end with
  // status 0.
  n.expect_absent_from(
      run({"team-hide", "--key", key, "--network", "regtest", "--channel", "general", "--post", random_hex(32)}));
}

TEST_F(SecretsGoneAtExit, NewFinalitySeed) {
  const std::string out = dir.file("seed");
  const ExitSnapshot snap = run({"new-finality-seed", "--network", "testnet", "--out", out});
  SKIP_IF_UNTRACED(snap);
  Needles n;
  n.finality_seed("the new seed", read_file(out));
  n.expect_absent_from(snap);
}

TEST_F(SecretsGoneAtExit, StakeWithAGivenAndANewFinalitySeed) {
  const std::string key = dir.file("pay.key"), coins = coins_file(dir.file("coins.json"));
  const std::string pay_hex = put_key_file(key);
  // Has the shape of a compressed public key, 33 bytes in hex. It is public, so it is not among
  // the needles.
  const std::string voter = "02" + std::string(64, 'a');
  const std::string given = dir.file("given.seed");
  // A seed may be any 32 bytes, so plain random hex will do here, unlike for the paying key.
  test::write_file(given, random_hex(32) + "\n");
  const ExitSnapshot snap = run({"stake", "--network", "testnet", "--key", key, "--coins", coins, "--voter", voter,
                                 "--finality-seed", given, "--count", "2"});
  SKIP_IF_UNTRACED(snap);
  Needles n;
  n.secret_hex("the paying key", pay_hex);
  n.finality_seed("the seed", read_file(given));
  n.expect_absent_from(snap);

  const std::string fresh = dir.file("fresh.seed");
  // fresh.seed does not exist yet: with --new-finality-seed the tool writes it, and the needles
  // are read from it after the run.
  const ExitSnapshot made = run({"stake", "--network", "testnet", "--key", key, "--coins", coins, "--voter", voter,
                                 "--finality-seed", fresh, "--new-finality-seed"});
  Needles m;
  m.secret_hex("the paying key", pay_hex);
  m.finality_seed("the new seed", read_file(fresh));
  m.expect_absent_from(made);
}

TEST_F(SecretsGoneAtExit, NodeRecordWithAPlainNodeKey) {
  const std::string pay = dir.file("pay.key"), node = dir.file("node.key");
  const std::string pay_hex = put_key_file(pay), node_hex = put_key_file(node);
  // Runs with the default options, so the password variable is removed: a plain node key has to
  // work without one.
  const ExitSnapshot snap =
      run({"node-record", "--action", "register", "--height", "100", "--key", pay, "--coins",
           coins_file(dir.file("coins.json")), "--node-key", node, "--reward-address", reward_address(), "--name",
           "n1"});
  SKIP_IF_UNTRACED(snap);
  Needles n;
  n.secret_hex("the paying key", pay_hex);
  n.secret_hex("the node key", node_hex);
  n.expect_absent_from(snap);
}

TEST_F(SecretsGoneAtExit, NodeRecordWithAnEncryptedNodeKey) {
  const std::string pay = dir.file("pay.key"), plain = dir.file("node.plain"), node = dir.file("node.key");
  const std::string pay_hex = put_key_file(pay), node_hex = put_key_file(plain);
  const std::string password = random_password();
  test::ToolOptions env;
  env.set_env = {{kPasswordVar, password}};
  // Prepared by an ordinary run that is not copied. Both passes of the loop below open this one
  // file, each getting the password in a different way.
  const auto made =
      test::run_tool({"encrypt-node-key", "--network", "regtest", "--plain", plain, "--out", node}, env);
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string coins = coins_file(dir.file("coins.json"));
  for (const bool typed : {false, true}) {
    SCOPED_TRACE(typed ? "typed" : "from the environment");
    const ExitSnapshot snap =
        run({"node-record", "--action", "register", "--height", "100", "--key", pay, "--coins", coins, "--node-key",
             node, "--reward-address", reward_address(), "--name", "n1"},
            typed ? typing({password}) : with_password(password));
    SKIP_IF_UNTRACED(snap);
    Needles n;
    n.secret_hex("the paying key", pay_hex);
    n.secret_hex("the node key", node_hex);
    n.password(password);
    n.expect_absent_from(snap);
  }
}

// The failure paths wipe as well: two typed passwords that differ, a
// password too short, a wrong password.
TEST_F(SecretsGoneAtExit, FailedPasswordsAreWipedToo) {
  // Two different passwords, so the repeat cannot match; the search must then find neither of
  // them, not just the last one typed.
  const std::string first = random_password(), second = random_password();
  const ExitSnapshot mismatch =
      run({"new-node-key", "--out", dir.file("never")}, typing({first, second}), 1);
  SKIP_IF_UNTRACED(mismatch);
  // Makes sure the run ended for this reason, and so had read both passwords, rather than stopping
  // earlier with the same status 1.
  EXPECT_NE(mismatch.err.find("the two passwords don't match"), std::string::npos) << mismatch.err;
  Needles both;
  both.password(first);
  both.password(second);
  both.expect_absent_from(mismatch);

  const std::string short_one = random_hex(3) + "x";  // 7 characters
  const ExitSnapshot too_short = run({"new-node-key", "--out", dir.file("never")}, with_password(short_one), 1);
  Needles s;
  s.password(short_one);
  s.expect_absent_from(too_short);

  const std::string pay = dir.file("pay.key"), plain = dir.file("node.plain"), node = dir.file("node.key");
  const std::string pay_hex = put_key_file(pay), node_hex = put_key_file(plain);
  const std::string right = random_password(), wrong = random_password();
  test::ToolOptions env;
  env.set_env = {{kPasswordVar, right}};
  // Neither this command nor the node-record run below names a network, so both work with the
  // tool's default and the wrong password stays the only thing amiss.
  ASSERT_EQ(test::run_tool({"encrypt-node-key", "--plain", plain, "--out", node}, env).status, 0);
  const ExitSnapshot refused =
      run({"node-record", "--action", "register", "--height", "100", "--key", pay, "--coins",
           coins_file(dir.file("coins.json")), "--node-key", node, "--reward-address", reward_address(), "--name",
           "n1"},
          typing({wrong}), 1);
  Needles w;
  w.password(wrong);
  // The refused run was given both key files along with the wrong password, so their secrets are
  // searched for as well.
  w.secret_hex("the paying key", pay_hex);
  w.secret_hex("the node key", node_hex);
  w.expect_absent_from(refused);
}

}  // namespace
}  // namespace qnmk
