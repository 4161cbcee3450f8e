// End-to-end: the built qnmk-keytool's `fund-keys`.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <secp256k1.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "fund_keys.hpp"
#include "keytool/fixtures.hpp"
#include "keytool/tool_runner.hpp"
#include "qnmk/common/hex.hpp"
#include "qnmk/consensus/address.hpp"

namespace qnmk {
namespace {

using test::file_mode;
using test::list_folder;
using test::read_file;
using test::run_tool;
using test::TempDir;
using test::write_file;

using Key = std::array<std::uint8_t, 33>;

// Calls OpenSSL directly, so the expected values below do not rest on the project's own hashing.
std::array<std::uint8_t, 32> openssl_sha256(std::string_view data) {
  std::array<std::uint8_t, 32> out{};
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data());
  return out;
}

// Derives the 33-byte compressed public key of a raw secret. The check that creation returns 1
// fails for a secret that is no valid key, such as zero or one at or above the group order. The
// context is made once and kept for the whole test process.
Key pubkey_of(const std::array<std::uint8_t, 32>& secret) {
  static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  secp256k1_pubkey pk;
  EXPECT_EQ(secp256k1_ec_pubkey_create(ctx, &pk, secret.data()), 1);
  Key out{};
  // In and out: libsecp256k1 reads the buffer's size here, which must be at least 33 for the
  // compressed form, and writes back the length it used.
  std::size_t len = out.size();
  secp256k1_ec_pubkey_serialize(ctx, out.data(), &len, &pk, SECP256K1_EC_COMPRESSED);
  return out;
}

// The lock hash of an m-of-n condition over sorted keys, with OpenSSL.
Hash32 lock_of(std::uint8_t m, const std::vector<Key>& sorted) {
  // A tagged hash: the SHA-256 of the tag text goes in twice, ahead of the message. For 2-of-3 the
  // whole input is 32 + 32 + 1 + 4 + 3 * 33 = 168 bytes.
  const auto th = openssl_sha256("QNMK/lock/v0");
  std::vector<std::uint8_t> pre(th.begin(), th.end());
  pre.insert(pre.end(), th.begin(), th.end());
  pre.push_back(m);
  // The key count takes four bytes, least significant first. Only the low byte is filled, which is
  // enough for the counts of up to 15 used here.
  pre.insert(pre.end(), {static_cast<std::uint8_t>(sorted.size()), 0, 0, 0});
  for (const auto& k : sorted) pre.insert(pre.end(), k.begin(), k.end());
  Hash32 out{};
  SHA256(pre.data(), pre.size(), out.data());
  return out;
}

// The report block of one fund, built from its keys in any order.
std::string expected_block(const std::string& network, const std::string& prefix, const std::string& fund,
                           std::uint8_t m, std::vector<Key> keys) {
  // The lock hash and the pubkey indexes both depend on this bytewise order, so the sort must come
  // before either is built. The vector is a copy; the caller's order stays as it was.
  std::sort(keys.begin(), keys.end());
  const Hash32 lock = lock_of(m, keys);
  std::string out = "[" + network + " " + fund + "]\n";
  out += "  type:      " + std::to_string(m) + "-of-" + std::to_string(keys.size()) + " multisig\n";
  out += "  address:   " + *encode_address(prefix, lock) + "\n";
  out += "  lock_hash: " + hex_encode(lock) + "\n";
  for (std::size_t i = 0; i < keys.size(); ++i) out += "  pubkey[" + std::to_string(i) + "]: " + hex_encode(keys[i]) + "\n";
  return out;
}

// Regtest's fund keys, derived here from the seed texts written out in full.
std::string expected_regtest(std::uint8_t m, unsigned n) {
  std::string out;
  // The dev fund's block comes first. The result is compared with the tool's output as one string,
  // so the order counts as much as the text.
  for (const std::string fund : {"dev-fund", "liquidity-pool"}) {
    std::vector<Key> keys;
    // The SHA-256 of the seed text is used directly as the secret. Key numbers start at 1, so the
    // first text is QNMK/regtestfund/dev-fund/key/1.
    for (unsigned k = 1; k <= n; ++k) keys.push_back(pubkey_of(openssl_sha256("QNMK/regtestfund/" + fund + "/key/" + std::to_string(k))));
    out += expected_block("regtest", "rqnmk", fund, m, keys);
  }
  return out;
}

// Runs the tool inside the temporary folder, so a file it wrote under a relative path would show
// up when the test lists that folder.
test::ToolOptions in_folder(const TempDir& dir) {
  test::ToolOptions o;
  o.cwd = dir.path();
  return o;
}

// Counts newline characters, so a last line without one would not be counted.
std::size_t count_lines(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

// The lengths pin the pieces the seed text is joined from, since one stray or missing character
// would change every regtest key. Key number 12 shows that numbers go in as plain decimal, without
// padding.
TEST(FundKeysCommand, SeedPiecesHaveTheirFixedLengths) {
  EXPECT_EQ(keytool::REGTEST_FUND_SEED_LEAD_IN.size(), 17u);
  EXPECT_EQ(keytool::REGTEST_FUND_SEED_SEPARATOR.size(), 5u);
  EXPECT_EQ(keytool::regtest_fund_seed_text("dev-fund", 12), "QNMK/regtestfund/dev-fund/key/12");
}

TEST(FundKeysCommand, RegtestIsDeterministicAndWritesNothing) {
  TempDir dir;
  const auto first = run_tool({"fund-keys", "--network", "regtest"}, in_folder(dir));
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  // No counts were given on the command line, so this also fixes the defaults: 2-of-3.
  EXPECT_EQ(first.out, expected_regtest(2, 3));
  EXPECT_EQ(count_lines(first.out), 14u);  // two blocks of 7 lines
  // Pinned: these public test addresses must never change.
  EXPECT_NE(first.out.find("[regtest dev-fund]\n  type:      2-of-3 multisig\n"
                           "  address:   rqnmk1qpckf808c2cgeuhsxg6svsd59kskmmkpjyg4kqvhlsev6ncl053ujc5qv3m\n"),
            std::string::npos);
  EXPECT_NE(first.out.find("  address:   rqnmk1qplf6c5n09jxmm3m0f8y2f50x03jly7q6zru3l584wlygnv74ll6c80tkp2\n"),
            std::string::npos);

  // Regtest accepts --out but must ignore it: the report stays the same and the folder it names is
  // not made.
  const auto with_out = run_tool({"fund-keys", "--network", "regtest", "--out", dir.file("funds")}, in_folder(dir));
  ASSERT_EQ(with_out.status, 0) << with_out.err;
  EXPECT_EQ(with_out.out, first.out);
  EXPECT_TRUE(list_folder(dir.path()).empty());  // nothing written, with or without --out

  // The largest condition allowed. Each block is 4 fixed lines and 15 keys, 19 lines in all. Key
  // numbers of two digits are covered here too.
  const auto big = run_tool({"fund-keys", "--network", "regtest", "--threshold", "15", "--keys", "15"});
  ASSERT_EQ(big.status, 0) << big.err;
  EXPECT_EQ(big.out, expected_regtest(15, 15));
  EXPECT_EQ(count_lines(big.out), 2u * 19u);

  // The smallest condition allowed, at the lower limit of both counts.
  const auto one = run_tool({"fund-keys", "--network", "regtest", "--threshold", "1", "--keys", "1"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, expected_regtest(1, 1));
}

TEST(FundKeysCommand, CountAndNetworkErrors) {
  TempDir dir;
  // Counts left out take their defaults: a threshold of 4 fails against 3 keys, and 16 keys fail
  // with a threshold of 2. The pair 16 and 16 keeps threshold <= keys, so only the limit of 15 can
  // refuse it.
  const std::vector<std::vector<std::string>> bad_counts{
      {"--threshold", "0"}, {"--threshold", "4"}, {"--keys", "16"}, {"--threshold", "16", "--keys", "16"},
      {"--threshold", "3", "--keys", "2"}};
  for (const std::string net : {"regtest", "testnet"}) {
    for (const auto& counts : bad_counts) {
      // --out is always given here, so that a missing --out cannot be the error testnet reports.
      std::vector<std::string> args{"fund-keys", "--network", net, "--out", dir.file("o")};
      args.insert(args.end(), counts.begin(), counts.end());
      const auto r = run_tool(args);
      EXPECT_EQ(r.status, 1) << counts[1];
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Error: need 1 <= threshold <= keys <= 15\n");
    }
  }
  const auto unknown = run_tool({"fund-keys", "--network", "x", "--threshold", "0"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "Error: unknown network `x`\n");  // the network is resolved first

  for (const std::string net : {"testnet", "mainnet"}) {
    const auto no_out = run_tool({"fund-keys", "--network", net}, in_folder(dir));
    EXPECT_EQ(no_out.status, 1);
    EXPECT_EQ(no_out.out, "");
    EXPECT_EQ(no_out.err, "Error: --out is required for testnet and mainnet\n");
  }
  // Covers the runs above as well: a refused count must not leave the folder "o" behind, nor a run
  // without --out any file in its working folder.
  EXPECT_TRUE(list_folder(dir.path()).empty());
}

TEST(FundKeysCommand, TestnetWritesSixKeyFilesOnce) {
  TempDir dir;
  const std::string out = dir.file("a/b");  // missing parents are made
  const std::string folder = out + "/testnet";
  const auto r = run_tool({"fund-keys", "--network", "testnet", "--out", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  const std::vector<std::string> names{"dev-fund-key-1.secret",       "dev-fund-key-2.secret",
                                       "dev-fund-key-3.secret",       "liquidity-pool-key-1.secret",
                                       "liquidity-pool-key-2.secret", "liquidity-pool-key-3.secret"};
  // Compared element by element, so the names above stand in alphabetical order. The test stops
  // here on a mismatch, because the loop below opens these very files.
  ASSERT_EQ(list_folder(folder), names);
  EXPECT_EQ(list_folder(out), std::vector<std::string>{"testnet"});

  // The report is exactly what the written secrets give.
  std::string want;
  std::set<std::string> contents;
  for (const std::string fund : {"dev-fund", "liquidity-pool"}) {
    std::vector<Key> keys;
    for (int k = 1; k <= 3; ++k) {
      const std::string path = folder + "/" + fund + "-key-" + std::to_string(k) + ".secret";
      const std::string content = read_file(path);
      ASSERT_TRUE(std::regex_match(content, std::regex("[0-9a-f]{64}\n"))) << path;
      EXPECT_EQ(file_mode(path), 0600);
      contents.insert(content);
      std::array<std::uint8_t, 32> sk{};
      // Only the first 64 characters are decoded; the newline that ends the file is left out.
      ASSERT_TRUE(hex_decode_into(content.substr(0, 64), sk));
      keys.push_back(pubkey_of(sk));
    }
    // The keys are handed over in file order and sorted inside expected_block, so pubkey[0] of the
    // report need not belong to key-1.secret.
    want += expected_block("testnet", "tqnmk", fund, 2, keys);
  }
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(contents.size(), 6u);  // six different random keys

  // A second run is refused at key 1 of dev-fund, before printing anything.
  std::vector<std::string> before;
  // Kept so that the refused second run can be shown to have left all six files byte for byte as
  // they were.
  for (const auto& n : names) before.push_back(read_file(folder + "/" + n));
  const auto again = run_tool({"fund-keys", "--network", "testnet", "--out", out});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "Error: " + folder + "/dev-fund-key-1.secret already exists; refusing to overwrite a key\n");
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(read_file(folder + "/" + names[i]), before[i]);
}

TEST(FundKeysCommand, AnyExistingKeyFileIsRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  const std::string folder = dir.file("mainnet");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  // mkdir's mode is cut down by the umask, chmod's is not. The last check of this test needs the
  // folder to start at exactly 0755.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  // With two keys per fund this is the last of the four files. A tool that checked each path only
  // just before writing it would already have left three new keys here.
  const std::string taken = folder + "/liquidity-pool-key-2.secret";
  write_file(taken, "taken\n", 0644);
  const auto r = run_tool({"fund-keys", "--network", "mainnet", "--out", dir.path(), "--threshold", "1", "--keys", "2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: " + taken + " already exists; refusing to overwrite a key\n");
  EXPECT_EQ(list_folder(folder), std::vector<std::string>{"liquidity-pool-key-2.secret"});
  EXPECT_EQ(read_file(taken), "taken\n");

  // A dangling symbolic link counts; the folders are not made.
  const std::string out = dir.file("new/out");
  ASSERT_EQ(::mkdir(dir.file("new").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((out + "/testnet").c_str(), 0700), 0);
  const std::string link = out + "/testnet/dev-fund-key-3.secret";
  // The link's target does not exist, so a check that follows links would find nothing at this
  // path and take it for free.
  ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), link.c_str()), 0);
  const auto linked = run_tool({"fund-keys", "--network", "testnet", "--out", out});
  EXPECT_EQ(linked.status, 1);
  EXPECT_EQ(linked.out, "");
  EXPECT_EQ(linked.err, "Error: " + link + " already exists; refusing to overwrite a key\n");
  EXPECT_EQ(list_folder(out + "/testnet"), std::vector<std::string>{"dev-fund-key-3.secret"});
  // Nothing was created at the link's target either, so no key was written through the link.
  EXPECT_EQ(file_mode(dir.file("nowhere")), -1);
  // The existing folder keeps its mode.
  EXPECT_EQ(file_mode(folder), 0755);
}

TEST(FundKeysCommand, FoldersItMakesAreForTheUserAlone) {
  TempDir dir;
  // With the umask at 0 the modes seen below are exactly those the tool asked for. Being declared
  // after the folder, this object goes first, so the old umask is back before the folder is
  // cleaned up.
  test::UmaskZero open_umask;
  const std::string out = dir.file("a/b");
  const auto r = run_tool({"fund-keys", "--network", "testnet", "--out", out});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string& made : {dir.file("a"), out, out + "/testnet"}) EXPECT_EQ(file_mode(made), 0700) << made;
  for (const std::string& name : list_folder(out + "/testnet")) EXPECT_EQ(file_mode(out + "/testnet/" + name), 0600);

  // A folder that is there already is left as it is.
  ASSERT_EQ(::mkdir(dir.file("shared").c_str(), 0755), 0);
  // The umask is still 0, so the folder above has exactly mode 0755 without a chmod. Only the
  // mainnet folder inside it is new, and only that one must be 0700.
  const auto into = run_tool({"fund-keys", "--network", "mainnet", "--out", dir.file("shared")});
  ASSERT_EQ(into.status, 0) << into.err;
  EXPECT_EQ(file_mode(dir.file("shared")), 0755);
  EXPECT_EQ(file_mode(dir.file("shared/mainnet")), 0700);
}

TEST(FundKeysCommand, FolderThatCannotBeMadeIsNamed) {
  TempDir dir;
  // A plain file stands where the folder should be, so making testnet below it fails with ENOTDIR,
  // number 20 on Linux. The error must name the folder that could not be made, not the --out path
  // itself.
  write_file(dir.file("file"), "x");
  const auto r = run_tool({"fund-keys", "--network", "testnet", "--out", dir.file("file")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: creating " + dir.file("file") + "/testnet\n\nCaused by:\n    Not a directory (os error 20)\n");
}

}  // namespace
}  // namespace qnmk
