// End-to-end: the built qnmk-keytool's `new-key`.
#include <dirent.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <secp256k1.h>

#include <regex>
#include <string>

#include "keytool/fixtures.hpp"
#include "keytool/tool_runner.hpp"
#include "qnmk/common/hex.hpp"
#include "qnmk/consensus/address.hpp"

namespace qnmk {
namespace {

using test::file_mode;
using test::read_file;
using test::run_tool;
using test::TempDir;
using test::UmaskZero;
using test::write_file;

// The compressed public key of a secret, computed with libsecp256k1 directly.
std::string pubkey_hex_of(const std::string& secret_hex) {
  std::array<std::uint8_t, 32> sk{};
  // Non-fatal EXPECT is used because an ASSERT only compiles in a function returning void; after a
  // failed check the function still returns a string, and the caller's comparison with the tool's
  // output runs as well.
  EXPECT_TRUE(hex_decode_into(secret_hex, sk));
  // Made on the first call and kept until the process ends, so the later network cases reuse one
  // context.
  static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  secp256k1_pubkey pk;
  EXPECT_EQ(secp256k1_ec_pubkey_create(ctx, &pk, sk.data()), 1);
  std::array<std::uint8_t, 33> out{};
  // Read and written by the serializer: it goes in as the room available, 33, and comes back as
  // the length used.
  std::size_t len = out.size();
  secp256k1_ec_pubkey_serialize(ctx, out.data(), &len, &pk, SECP256K1_EC_COMPRESSED);
  return hex_encode(out);
}

// The lock hash of the 1-of-1 condition of a key, with OpenSSL's SHA-256.
Hash32 single_key_lock(const std::string& pubkey_hex) {
  const std::string tag = "QNMK/lock/v0";
  std::array<std::uint8_t, 32> th{};
  SHA256(reinterpret_cast<const unsigned char*>(tag.data()), tag.size(), th.data());
  // The tag's hash goes in twice ahead of the message, so the bytes hashed are 32 + 32 + 5 + 33 =
  // 102. Any change of order or length here gives another lock, and so another address.
  std::vector<std::uint8_t> pre(th.begin(), th.end());
  pre.insert(pre.end(), th.begin(), th.end());
  pre.insert(pre.end(), {0x01, 0x01, 0x00, 0x00, 0x00});
  const auto key = *hex_decode(pubkey_hex);
  pre.insert(pre.end(), key.begin(), key.end());
  Hash32 out{};
  SHA256(pre.data(), pre.size(), out.data());
  return out;
}

// A folder that can't be opened counts as not empty, so a missing folder fails the test instead of
// passing it.
bool folder_is_empty(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (d == nullptr) return false;
  int n = 0;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    // readdir also lists the folder itself and its parent, so an empty folder still yields two
    // entries.
    if (name != "." && name != "..") ++n;
  }
  closedir(d);
  return n == 0;
}

// The expected report is worked out from the file, not from the tool's output: secret to public
// key with libsecp256k1, key to lock hash with OpenSSL. Only the last step, encode_address, uses
// the project's own code.
TEST(NewKeyCommand, WritesAndReportsAKey) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "rqnmk"},  // regtest by default
      {{"--network", "regtest"}, "rqnmk"},
      {{"--network", "testnet"}, "tqnmk"},
      {{"--network", "mainnet"}, "qnmk"},
  };
  TempDir dir;
  UmaskZero open_umask;  // the child inherits it; the key file stays 0600
  int i = 0;
  for (const auto& [net_args, prefix] : cases) {
    const std::string path = dir.file("key" + std::to_string(i++) + ".secret");
    std::vector<std::string> args{"new-key", "--out", path};
    args.insert(args.end(), net_args.begin(), net_args.end());
    const auto r = run_tool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    const std::string content = read_file(path);
    // Fatal, because substr(0, 64) below needs the 64 digits to be there.
    ASSERT_EQ(content.size(), 65u);
    EXPECT_TRUE(std::regex_match(content, std::regex("[0-9a-f]{64}\n")));
    EXPECT_EQ(file_mode(path), 0600);

    const std::string pubkey = pubkey_hex_of(content.substr(0, 64));
    const std::string address = *encode_address(prefix, single_key_lock(pubkey));
    EXPECT_EQ(r.out, "address: " + address + "\npubkey:  " + pubkey + "\nsecret written to " + path + "\n");
    // The length depends on the prefix alone: 4 + 60 = 64 characters for qnmk, 5 + 60 = 65 for
    // tqnmk and rqnmk.
    EXPECT_EQ(address.size(), prefix.size() + 60);
  }
  // Two runs make two different keys.
  EXPECT_NE(read_file(dir.file("key0.secret")), read_file(dir.file("key1.secret")));
}

TEST(NewKeyCommand, RefusesAnExistingPath) {
  TempDir dir;
  const std::string path = dir.file("taken");
  // Mode 0640 differs from the 0600 a new key gets, so a run that touched only the permissions
  // would show up too.
  write_file(path, "precious\n", 0640);
  const auto r = run_tool({"new-key", "--out", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: " + path + " already exists; refusing to overwrite a key\n");
  EXPECT_EQ(read_file(path), "precious\n");
  EXPECT_EQ(file_mode(path), 0640);
}

TEST(NewKeyCommand, UnknownNetworkWritesNothing) {
  TempDir dir;
  // Network names must match exactly: another case or a trailing space is an error, not a near
  // match.
  for (const std::string net : {"x", "Mainnet", "mainnet "}) {
    const auto r = run_tool({"new-key", "--network", net, "--out", dir.file("k")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: unknown network `" + net + "`\n");
  }
  EXPECT_TRUE(folder_is_empty(dir.path()));
}

TEST(NewKeyCommand, MissingFolderIsACreatingError) {
  TempDir dir;
  const std::string path = dir.file("missing/k");
  const auto r = run_tool({"new-key", "--out", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: creating " + path + "\n\nCaused by:\n    No such file or directory (os error 2)\n");
}

}  // namespace
}  // namespace qnmk
