/*
 * Exercises loading, creating and encrypting node key files, then signing service records with
 * such a key. The file tests write plain or encrypted files into a temporary directory, put a
 * password in one environment variable and check the key or the exact error that comes back. That
 * variable is state shared by the whole process: a load that uses it also removes it, so it must
 * be set again before each further load. The signing tests rebuild the signed digest separately
 * and check the signature with libsecp256k1 directly, so the code under test is not its own judge.
 */
#include "qnmk/wallet_core/node_key_ops.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <secp256k1.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "consensus/reference_hash.hpp"
#include "qnmk/common/hex.hpp"
#include "qnmk/platform/files.hpp"
#include "support/temp_dir.hpp"
#include "wallet_core/node_key_test_support.hpp"

namespace qnmk {
namespace {

using namespace nodekey_test;
using K = NodeKeyError::Kind;

constexpr const char* kVar = "QNMK_SERVICE_KEY_PASSWORD";

// Runs `body` in a child whose standard input is /dev/null and returns its
// exit status (so a test can see what happens without a terminal).
int in_child_without_terminal(const std::function<int()>& body) {
  // The child gets a copy of memory and environment, so a variable it sets or consumes never
  // changes the parent's.
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  // The child must leave through _exit: a normal return would carry on running the remaining tests
  // in a second process, and exit would run the handlers and flush the buffers inherited from the
  // parent.
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal has no exit status and gives 200, and a failed fork gives -1.
  // Callers expect 0, so both show up as failures.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

class NodeKeyOps : public ::testing::Test {
 protected:
  // Cleared on both sides, so neither a value inherited from the shell nor one left by a test that
  // stopped early at an ASSERT can reach another test.
  void SetUp() override { ::unsetenv(kVar); }
  void TearDown() override { ::unsetenv(kVar); }

  // An encrypted file with the small golden costs, so loading it is quick.
  std::string encrypted_file(const std::string& name, std::uint8_t network, std::string_view password) {
    const std::string path = dir.file(name);
    const NodeKey key = node_key_from_secret(network, secret_of(kGoldenSecretHex));
    // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. The
    // password must meet the writer's minimum length, or no file is written.
    EXPECT_TRUE(write_encrypted_node_key(key, path, password, kGoldenParams).has_value());
    return path;
  }
  std::string plain_file(const std::string& name, const std::string& text) {
    write_text(dir.file(name), text);
    return dir.file(name);
  }

  test::TempDir dir;
  const SecpSecret golden = secret_of(kGoldenSecretHex);
};

TEST_F(NodeKeyOps, PlainFiles) {
  const std::string hex(kGoldenSecretHex);
  // Spaces before the digits and a CRLF after them must be tolerated.
  const std::string good = plain_file("good", "  " + hex + "\r\n");
  for (std::uint8_t net : {1, 2, 7}) {
    auto key = load_node_key(good, net);
    ASSERT_TRUE(key.has_value()) << int(net);
    EXPECT_EQ(key->secret, golden);
    EXPECT_EQ(key->public_key, public_key_of(golden));
    // Compares addresses: the key must refer to the very object the lookup returns, not to an
    // equal copy.
    EXPECT_EQ(&key->network(), &network_params_by_index(net));
  }
  // Mainnet refuses a plain file whatever it holds.
  EXPECT_EQ(load_node_key(good, 0), std::unexpected(NodeKeyError::of(K::PlainOnMainnet)));
  // Even text that is no key gives PlainOnMainnet here, while the same kind of content on network
  // 2 gives NotAKey.
  EXPECT_EQ(load_node_key(plain_file("junk", "junk"), 0), std::unexpected(NodeKeyError::of(K::PlainOnMainnet)));

  struct Case {
    std::string name, text;
  };
  // Each entry is one step away from the accepted form. The zero entry has 64 good digits, but a
  // secp256k1 secret must lie between 1 and the group order minus 1. In the last entry the newline
  // sits between two keys, where trimming the ends cannot remove it.
  const std::vector<Case> not_keys = {
      {"bom", "\xef\xbb\xbf" + hex},
      {"63 digits", hex.substr(0, 63)},
      {"65 digits", hex + "0"},
      {"not UTF-8", hex + "\xff"},
      {"zero", std::string(64, '0')},
      {"empty", ""},
      {"two keys", hex + "\n" + hex},
  };
  for (const Case& c : not_keys) {
    EXPECT_EQ(load_node_key(plain_file(c.name, c.text), 2), std::unexpected(NodeKeyError::of(K::NotAKey))) << c.name;
  }
  // A missing file is reported as a read error carrying the system's code, distinct from a file
  // that was read but holds no key.
  EXPECT_EQ(load_node_key(dir.file("absent"), 2), std::unexpected(NodeKeyError::read(OsError{ENOENT})));
}

TEST_F(NodeKeyOps, LargeFileIsNotAKeyBeforeAnyPassword) {
  std::string big = "QNMK-SK";
  // Keeps the 7 leading characters and adds 250 of 'x', 257 bytes in all.
  big.resize(257, 'x');
  const std::string path = plain_file("big", big);
  ASSERT_EQ(::setenv(kVar, "never read", 1), 0);
  EXPECT_EQ(load_node_key(path, 0), std::unexpected(NodeKeyError::of(K::NotAKey)));
  // Since reading the password removes the variable, finding it still set proves that the file was
  // refused first.
  EXPECT_STREQ(std::getenv(kVar), "never read");
}

TEST_F(NodeKeyOps, EncryptedFileWithThePasswordVariable) {
  const std::string path = encrypted_file("main.key", 0, "main password");
  ASSERT_EQ(::setenv(kVar, "main password", 1), 0);
  auto key = load_node_key(path, 0);
  ASSERT_TRUE(key.has_value()) << node_key_error_debug(key.error());
  EXPECT_EQ(key->secret, golden);
  EXPECT_EQ(key->network().network, Network::Mainnet);
  EXPECT_EQ(std::getenv(kVar), nullptr);

  struct Case {
    std::string name, value;
    std::uint8_t network;
    NodeKeyError want;
  };
  // The password is compared exactly: one changed letter or one extra space is enough to fail. In
  // the last entry the password is right, yet the load is refused, and the error names the file's
  // network first and the requested one second.
  const std::vector<Case> cases = {
      {"wrong password", "main passwort", 0, NodeKeyError::of(K::WrongPasswordOrDamaged)},
      {"trailing space", "main password ", 0, NodeKeyError::of(K::WrongPasswordOrDamaged)},
      {"not text", "main \xed\xa0\x80password", 0, NodeKeyError::of(K::PasswordNotText)},  // a lone surrogate
      {"other network", "main password", 1, NodeKeyError::wrong_network("mainnet", "testnet")},
  };
  for (const Case& c : cases) {
    // Set anew in each round, because the previous load removed it.
    ASSERT_EQ(::setenv(kVar, c.value.c_str(), 1), 0);
    EXPECT_EQ(load_node_key(path, c.network), std::unexpected(c.want)) << c.name;
    EXPECT_EQ(std::getenv(kVar), nullptr) << c.name << ": the variable is consumed whatever happens";
  }
  // Read short passwords too: the minimum holds only for new files. The
  // writer refuses short passwords, so this file is built independently.
  const std::string short_pw = dir.file("short.key");
  write_bytes(short_pw, reference_node_key_file("short", kGoldenParams, "regtest", kGoldenSecretHex, {}, {}));
  ASSERT_EQ(::setenv(kVar, "short", 1), 0);
  auto loaded = load_node_key(short_pw, 2);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->secret, golden);
}

TEST_F(NodeKeyOps, EmptyVariableReadsAFileWithAnEmptyPassword) {
  // Set but empty is a password too: the file key is derived from no bytes,
  // on libsodium (one lane) and on libargon2 (two lanes).
  for (const KdfParams& p : {KdfParams{64, 1, 1}, KdfParams{64, 1, 2}}) {
    const std::string path = dir.file("empty-" + std::to_string(p.p_cost));
    write_bytes(path, reference_node_key_file("", p, "testnet", kGoldenSecretHex, golden_salt(), golden_nonce()));
    // An empty value still leaves the variable present: getenv returns an empty string, not null,
    // and the load must tell these apart.
    ASSERT_EQ(::setenv(kVar, "", 1), 0);
    auto key = load_node_key(path, 1);
    ASSERT_TRUE(key.has_value()) << p.p_cost << ": " << node_key_error_debug(key.error());
    EXPECT_EQ(key->secret, golden);
    EXPECT_EQ(std::getenv(kVar), nullptr);
  }
}

TEST_F(NodeKeyOps, WithoutVariableOrTerminal) {
  const std::string encrypted = encrypted_file("reg.key", 2, "reg password");
  const std::string plain = plain_file("plain", std::string(kGoldenSecretHex) + "\n");
  // The result travels back as an exit code, 0 for the expected outcome, since a failed EXPECT
  // inside the child would be recorded only in the child's memory.
  EXPECT_EQ(in_child_without_terminal([&] {
              auto r = load_node_key(encrypted, 2);
              return !r && r.error() == NodeKeyError::of(K::PasswordNeeded) ? 0 : 1;
            }),
            0);
  EXPECT_EQ(in_child_without_terminal([&] {
              auto r = prompt_password("x");
              return !r && r.error() == NodeKeyError::of(K::PasswordNeeded) ? 0 : 1;
            }),
            0);
  // A plain file needs no password, so the missing terminal does not matter.
  EXPECT_EQ(in_child_without_terminal([&] { return load_node_key(plain, 2).has_value() ? 0 : 1; }), 0);
  // With the variable set, nothing is asked even without a terminal.
  EXPECT_EQ(in_child_without_terminal([&] {
              ::setenv(kVar, "reg password", 1);
              auto r = load_node_key(encrypted, 2);
              return r && std::getenv(kVar) == nullptr ? 0 : 1;
            }),
            0);
}

TEST_F(NodeKeyOps, NodePasswordTakesTheVariableAsIs) {
  ASSERT_EQ(::setenv(kVar, " spaced  ", 1), 0);
  auto pw = node_key_password("unused");
  ASSERT_TRUE(pw.has_value());
  // One leading and two trailing spaces survive, unlike the white space around the digits of a
  // plain key file.
  EXPECT_EQ(pw->view(), " spaced  ");
  EXPECT_EQ(std::getenv(kVar), nullptr);
  ASSERT_EQ(::setenv(kVar, "", 1), 0);  // set but empty is still set
  auto empty = node_key_password("unused");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST_F(NodeKeyOps, NewNodeKeyWritesAnEncryptedFile) {
  const std::string path = dir.file("new.key");
  auto key = new_node_key(path, 1, "new password");
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->network().network, Network::Testnet);
  EXPECT_EQ(key->public_key, public_key_of(key->secret));
  // Readable and writable by the owner alone.
  EXPECT_EQ(mode_of(path), 0600);
  const Bytes file = read_bytes(path);
  ASSERT_EQ(file.size(), 117u);
  // Three 32-bit little-endian costs stand at bytes 16 to 27. For example 65536 is 0x00010000,
  // stored as 00 00 01 00, and 3 is stored as 03 00 00 00.
  EXPECT_EQ(hex_encode(ByteView(file).subspan(16, 12)), "000001000300000001000000");  // 65536, 3, 1
  // Decrypting the bytes on disk shows that the file holds the same secret as the returned key, so
  // the key is not lost when the process ends.
  EXPECT_EQ(decrypt_node_key_file(file, Network::Testnet, "new password"), key->secret);

  EXPECT_EQ(new_node_key(path, 1, "new password"), std::unexpected(NodeKeyError::already_exists(path)));
  // The refusal must leave the existing file intact, as overwriting it would destroy the only copy
  // of its secret.
  EXPECT_EQ(read_bytes(path), file);
  // Seven characters fall below the minimum, and the refusal must leave no file behind.
  EXPECT_EQ(new_node_key(dir.file("short.key"), 1, "1234567"), std::unexpected(NodeKeyError::of(K::PasswordTooShort)));
  EXPECT_FALSE(path_exists(dir.file("short.key")));
}

TEST_F(NodeKeyOps, EncryptNodeKeyFile) {
  const std::string text = std::string(kGoldenSecretHex) + "\n";
  const std::string plain = plain_file("plain", text);
  const std::string out = dir.file("enc.key");
  auto pk = encrypt_node_key_file(plain, 0, out, "enc password");  // mainnet is not refused here
  ASSERT_TRUE(pk.has_value());
  EXPECT_EQ(*pk, public_key_of(golden));
  // The plain source stays byte for byte as it was; removing it is left to the caller.
  EXPECT_EQ(read_bytes(plain), Bytes(text.begin(), text.end()));
  EXPECT_EQ(mode_of(out), 0600);
  ASSERT_EQ(::setenv(kVar, "enc password", 1), 0);
  auto loaded = load_node_key(out, 0);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->secret, golden);

  // Already encrypted, no key, an existing output, a short password.
  EXPECT_EQ(encrypt_node_key_file(out, 2, dir.file("again"), "enc password"),
            std::unexpected(NodeKeyError::of(K::NotAKey)));
  // Input that is refused must not leave an output file.
  EXPECT_FALSE(path_exists(dir.file("again")));
  EXPECT_EQ(encrypt_node_key_file(plain_file("junk", "not hex"), 2, dir.file("j"), "enc password"),
            std::unexpected(NodeKeyError::of(K::NotAKey)));
  const Bytes before = read_bytes(out);
  // The input is a good key here, so the existing output is the sole reason for refusal.
  EXPECT_EQ(encrypt_node_key_file(plain, 2, out, "enc password"), std::unexpected(NodeKeyError::already_exists(out)));
  EXPECT_EQ(read_bytes(out), before);
  EXPECT_EQ(encrypt_node_key_file(plain, 2, dir.file("s"), "short"),
            std::unexpected(NodeKeyError::of(K::PasswordTooShort)));
  EXPECT_EQ(encrypt_node_key_file(dir.file("absent"), 2, dir.file("a"), "enc password"),
            std::unexpected(NodeKeyError::read(OsError{ENOENT})));
}

// ---------------------------------------------------------------- signing

SnRecord record_for(const NodeKey& key) {
  SnRecord r;
  r.action = SnRecordAction::Register;
  // Taken from the signing key, and the reward lock below differs from that key's own lock, so the
  // record passes both of the signer's refusals.
  r.node_key = key.public_key;
  r.seq = 1;
  r.expiry_height = 5000;
  r.reward_lock.fill(0x77);
  r.commission = 500;
  r.services = 3;
  r.name = {'h', 'e', 'l', 'p', 'e', 'r'};
  return r;
}

OutPoint anchor() {
  OutPoint a;
  // The bytes run from 0x90 to 0xaf, all different, so a reversed or shifted txid would change the
  // digest.
  for (std::size_t i = 0; i < 32; ++i) a.txid[i] = static_cast<std::uint8_t>(0x90 + i);
  a.vout = 3;
  return a;
}

// The digest from a preimage assembled here and an OpenSSL tagged hash.
Hash32 reference_digest(const NetworkParams& params, const OutPoint& a, const SnRecord& r) {
  // The order is fixed: network magic, txid, output index, record body. The index takes four
  // little-endian bytes, so 3 becomes 03 00 00 00.
  testref::Buf pre(params.magic.begin(), params.magic.end());
  pre.insert(pre.end(), a.txid.begin(), a.txid.end());
  for (int i = 0; i < 4; ++i) pre.push_back(static_cast<std::uint8_t>(a.vout >> (8 * i)));
  // The callers compute this digest after signing, when the record already carries its signature.
  // It can match only because the body encoding leaves the signature out.
  const Bytes body = encode_to_vec(r, encode_sn_record_body);
  pre.insert(pre.end(), body.begin(), body.end());
  return testref::tagged("QNMK/sn-record/v1", pre);
}

bool verifies(const PublicKey33& key, const CompactSignature& sig64, const Hash32& digest) {
  secp256k1_pubkey pk;
  secp256k1_ecdsa_signature sig;
  if (!secp256k1_ec_pubkey_parse(secp256k1_context_static, &pk, key.data(), key.size())) return false;
  if (!secp256k1_ecdsa_signature_parse_compact(secp256k1_context_static, &sig, sig64.data())) return false;
  // libsecp256k1 accepts only the low-S form here, so a high-S signature gives false even when the
  // mathematics holds. Input that cannot be parsed also gives false.
  return secp256k1_ecdsa_verify(secp256k1_context_static, &sig, digest.data(), &pk) == 1;
}

// s replaced by n - s: the same signature in its high-S form.
CompactSignature high_s(const CompactSignature& sig) {
  // The order of the secp256k1 group, most significant byte first.
  static const std::array<std::uint8_t, 32> n = {
      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe,
      0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48, 0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41};
  // The first 32 bytes, r, stay as they are; only the second half is replaced.
  CompactSignature out = sig;
  int borrow = 0;
  // Long subtraction from the last byte upwards. If s ends in 0x42, then 0x41 - 0x42 is -1, so the
  // byte becomes 255 and 1 is borrowed from the next. The lowest possible d, 0 - 255 - 1 = -256,
  // becomes 0, so the result fits a byte.
  for (int i = 31; i >= 0; --i) {
    int d = n[i] - sig[32 + i] - borrow;
    borrow = d < 0;
    out[32 + i] = static_cast<std::uint8_t>(d + (borrow ? 256 : 0));
  }
  return out;
}

TEST(SignSnRecord, SignsDeterministicallyAndVerifies) {
  for (std::uint8_t net : {0, 1, 2}) {
    const NodeKey key = node_key_from_secret(net, secret_of(kGoldenSecretHex));
    SnRecord r = record_for(key);
    r.signature.fill(0xee);  // replaced, not kept
    ASSERT_TRUE(sign_sn_record(key, r, anchor()).has_value());
    const Hash32 digest = reference_digest(key.network(), anchor(), r);
    EXPECT_TRUE(verifies(key.public_key, r.signature, digest));

    // The RFC 6979 signature libsecp256k1 gives for that digest, made apart.
    static secp256k1_context* const ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    secp256k1_ecdsa_signature sig;
    // Signing needs a created context; the static one serves only for parsing, serializing and
    // verifying.
    ASSERT_TRUE(secp256k1_ecdsa_sign(ctx, &sig, digest.data(), key.secret.data(),
                                     secp256k1_nonce_function_rfc6979, nullptr));
    CompactSignature want{};
    secp256k1_ecdsa_signature_serialize_compact(secp256k1_context_static, want.data(), &sig);
    EXPECT_EQ(r.signature, want);

    // This record starts without the 0xee filling, so equal signatures also show that old
    // signature bytes have no influence.
    SnRecord again = record_for(key);
    ASSERT_TRUE(sign_sn_record(key, again, anchor()).has_value());
    EXPECT_EQ(again.signature, r.signature);

    // Its high-S twin is the same signature, but refused.
    EXPECT_FALSE(verifies(key.public_key, high_s(r.signature), digest));
    secp256k1_ecdsa_signature twin, normal;
    ASSERT_TRUE(secp256k1_ecdsa_signature_parse_compact(secp256k1_context_static, &twin, high_s(r.signature).data()));
    // Normalizing returns 1 only when it had to flip s, which confirms that the helper really
    // produced the high form.
    EXPECT_EQ(secp256k1_ecdsa_signature_normalize(secp256k1_context_static, &normal, &twin), 1);  // it was high
    CompactSignature normalized{};
    secp256k1_ecdsa_signature_serialize_compact(secp256k1_context_static, normalized.data(), &normal);
    EXPECT_EQ(normalized, r.signature);
    // Bound to the anchor and the network.
    OutPoint other = anchor();
    // Only the index changes, from 3 to 4, a single byte of the preimage.
    other.vout = 4;
    EXPECT_FALSE(verifies(key.public_key, r.signature, reference_digest(key.network(), other, r)));
  }
}

TEST(SignSnRecord, RecordOnAnInvalidPointNeverVerifies) {
  const NodeKey key = node_key_from_secret(2, secret_of(kGoldenSecretHex));
  SnRecord r = record_for(key);
  ASSERT_TRUE(sign_sn_record(key, r, anchor()).has_value());
  PublicKey33 bad = key.public_key;
  bad.fill(0xff);
  // 0x02 is a valid prefix for a compressed key, but an x of all 0xff bytes exceeds the field
  // prime. Parsing the key therefore fails before the signature is looked at.
  bad[0] = 0x02;
  EXPECT_FALSE(verifies(bad, r.signature, reference_digest(key.network(), anchor(), r)));
}

TEST(SignSnRecord, RefusalsInOrderLeaveTheRecordUnchanged) {
  const NodeKey key = node_key_from_secret(2, secret_of(kGoldenSecretHex));
  // The lock that would pay the reward to the node key itself, which the signer refuses.
  const LockHash own = lock_hash(single_key_condition(key.public_key));

  SnRecord other = record_for(key);
  other.node_key = public_key_of(secret_of("0000000000000000000000000000000000000000000000000000000000000003"));
  other.reward_lock = own;  // also its own lock: the key check comes first
  // A full copy, so the later comparison also covers the signature field.
  const SnRecord other_before = other;
  EXPECT_EQ(sign_sn_record(key, other, anchor()), std::unexpected(NodeKeyError::of(K::NotOurRecord)));
  EXPECT_EQ(other, other_before);

  SnRecord self_paid = record_for(key);
  // The node key matches this time, leaving the reward lock as the only ground for refusal.
  self_paid.reward_lock = own;
  const SnRecord self_before = self_paid;
  EXPECT_EQ(sign_sn_record(key, self_paid, anchor()), std::unexpected(NodeKeyError::of(K::RewardLockIsNodeKey)));
  EXPECT_EQ(self_paid, self_before);
}

}  // namespace
}  // namespace qnmk
