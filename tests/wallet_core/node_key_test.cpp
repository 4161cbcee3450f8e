/*
 * Checks the node key's error values and the key type against fixed expectations. The error tests
 * take a NodeKeyError through its display text, its debug text and its conversion to the common
 * Error, and compare the results with literal strings. The key tests build a key from a raw
 * secret, then look at the network it picked, the public key it derived and the bytes left after
 * erasing.
 */
#include "qnmk/wallet_core/node_key.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qnmk/common/hex.hpp"
#include "wallet_core/node_key_test_support.hpp"

namespace qnmk {
namespace {

using K = NodeKeyError::Kind;

// The index column pins the numeric value of each kind, 0 to 14, so inserting or moving an
// enumerator fails here even when the texts stay the same.
TEST(NodeKeyError, DisplayTextsInVariantOrder) {
  struct Case {
    NodeKeyError e;
    int index;
    std::string text;
    std::string debug;
  };
  const OsError enoent{ENOENT};
  const std::vector<Case> cases = {
      {NodeKeyError::of(K::PlainOnMainnet), 0,
       "mainnet refuses a plain node key file: encrypt it with `qnmk-keytool encrypt-node-key` (ADR 0109 #75)",
       "PlainOnMainnet"},
      {NodeKeyError::of(K::BeforeDelegation), 1,
       "helper nodes can't run on mainnet until delegation opens: its start height isn't set yet (checklist 1.5; "
       "PENDING #78)",
       "BeforeDelegation"},
      {NodeKeyError::read(enoent), 2,
       "can't read or write the node key file: No such file or directory (os error 2)",
       "Read(Os { code: 2, message: \"No such file or directory\" })"},
      {NodeKeyError::of(K::NotAKey), 3,
       "the node key file doesn't hold a key (64 hex digits, as qnmk-keytool new-key writes, or an encrypted node key "
       "file)",
       "NotAKey"},
      {NodeKeyError::of(K::PasswordNeeded), 4,
       "the node key file is encrypted: set QNMK_SERVICE_KEY_PASSWORD or start from a terminal to be asked for its "
       "password",
       "PasswordNeeded"},
      {NodeKeyError::of(K::PasswordNotText), 5, "QNMK_SERVICE_KEY_PASSWORD isn't valid text", "PasswordNotText"},
      {NodeKeyError::of(K::PasswordTooShort), 6, "the password must be at least 8 characters", "PasswordTooShort"},
      {NodeKeyError::of(K::PasswordMismatch), 7, "the two passwords don't match", "PasswordMismatch"},
      {NodeKeyError::of(K::WrongPasswordOrDamaged), 8, "wrong password, or the node key file is damaged",
       "WrongPasswordOrDamaged"},
      {NodeKeyError::wrong_network("regtest", "testnet"), 9, "the node key file is for regtest, but this is testnet",
       "WrongNetwork { found: \"regtest\", expected: \"testnet\" }"},
      {NodeKeyError::unsupported_version(2), 10, "node key file version 2 isn't supported by this version",
       "UnsupportedVersion(2)"},
      {NodeKeyError::already_exists("out/node \"1\".key"), 11,
       "out/node \"1\".key already exists; refusing to overwrite a key", "AlreadyExists(\"out/node \\\"1\\\".key\")"},
      {NodeKeyError::of(K::Rng), 12, "the operating system's random number generator failed", "Rng"},
      {NodeKeyError::of(K::NotOurRecord), 13, "this record names another node's key", "NotOurRecord"},
      {NodeKeyError::of(K::RewardLockIsNodeKey), 14,
       "the record's reward address is the node key's own address: commission paid there could be spent by whoever "
       "has the helper's key file; name an address of a wallet instead",
       "RewardLockIsNodeKey"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(c.e.kind), c.index) << c.debug;
    EXPECT_EQ(display_node_key_error(c.e), c.text);
    EXPECT_EQ(node_key_error_debug(c.e), c.debug);
    // The common Error keeps the display text as its own; a Read also passes on its OS error as
    // the single cause, while the other kinds have none.
    const Error err = to_error(c.e);
    EXPECT_EQ(err.text(), c.text);
    if (c.e.kind == K::Read) {
      EXPECT_EQ(node_key_error_source(c.e), enoent);
      EXPECT_EQ(err.causes(), std::vector<std::string>{"No such file or directory (os error 2)"});
    } else {
      EXPECT_EQ(node_key_error_source(c.e), std::nullopt) << c.debug;
      EXPECT_TRUE(err.causes().empty()) << c.debug;
    }
  }
}

// The system text is part of the message and is also the cause, so the report prints it twice. The
// blank line, the four-space indent and the final newline belong to the expected text.
TEST(NodeKeyError, ReadReportShowsTheSystemTextTwice) {
  const Error err = to_error(NodeKeyError::read(OsError{EACCES}));
  EXPECT_EQ(err.report(),
            "Error: can't read or write the node key file: Permission denied (os error 13)\n"
            "\n"
            "Caused by:\n"
            "    Permission denied (os error 13)\n");
}

TEST(NodeKey, FromSecretPicksTheNetworkByIndex) {
  const SecpSecret secret = nodekey_test::secret_of(nodekey_test::kGoldenSecretHex);
  // The rows above 2 give regtest too: an unknown index is not refused, and it does not end up on
  // mainnet.
  const struct {
    std::uint8_t index;
    Network want;
  } cases[] = {{0, Network::Mainnet}, {1, Network::Testnet}, {2, Network::Regtest}, {3, Network::Regtest},
               {255, Network::Regtest}};
  for (const auto& c : cases) {
    const NodeKey key = node_key_from_secret(c.index, secret);
    EXPECT_EQ(key.network().network, c.want) << int(c.index);
    // Compares addresses: the key must refer to the very object network_params returns, not to an
    // equal copy.
    EXPECT_EQ(&key.network(), &network_params(c.want));
    EXPECT_EQ(key.secret, secret);
    EXPECT_EQ(key.public_key, public_key_of(secret));
  }
  // Secret 1, big-endian, has the secp256k1 generator itself as its public key: 02 for an even y,
  // then the 32 bytes of x. This checks the derivation against a constant from outside the code.
  std::array<std::uint8_t, 32> one{};
  one[31] = 1;
  EXPECT_EQ(hex_encode(node_key_from_secret(2, SecpSecret(one)).public_key),
            "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
}

// Thirty-two bytes of 0x01 still form a valid secp256k1 scalar, which zero would not.
TEST(NodeKey, EraseWritesTheErasedPattern) {
  NodeKey key = node_key_from_secret(1, nodekey_test::secret_of(nodekey_test::kGoldenSecretHex));
  key.erase();
  for (std::uint8_t b : key.secret.view()) EXPECT_EQ(b, 0x01);
}

}  // namespace
}  // namespace qnmk
