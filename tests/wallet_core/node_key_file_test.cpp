/*
 * Tests the password-encrypted key file from its building blocks up to files on disk. Argon2id,
 * HKDF-SHA256 and the XChaCha20-Poly1305 blob are first checked against published vectors or a
 * second implementation. A golden file with fixed salt and nonce is then compared with one built
 * by separate reference code, read back, and changed in many places to see which error each change
 * gives. The last tests write and read real files in a temporary directory, with a scripted random
 * source to show the order in which the writer draws, checks and creates.
 */
#include "qnmk/wallet_core/node_key_file.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "qnmk/common/hex.hpp"
#include "qnmk/platform/files.hpp"
#include "qnmk/wallet_core/keys.hpp"
#include "support/temp_dir.hpp"
#include "wallet_core/node_key_test_support.hpp"

namespace qnmk {
namespace {

using namespace nodekey_test;
using K = NodeKeyError::Kind;

// Bad hex is recorded as a failure and gives empty bytes, so the test goes on with a harmless
// value.
Bytes unhex(std::string_view s) {
  auto b = hex_decode(s);
  EXPECT_TRUE(b.has_value()) << s;
  return b ? *b : Bytes{};
}

// A missing or malformed vector file makes the parser throw, which fails the test rather than
// leaving it without cases.
nlohmann::json vectors(const std::string& name) {
  std::ifstream in(std::string(QNMK_VECTOR_DIR) + "/" + name);
  return nlohmann::json::parse(in);
}

// ---------------------------------------------------------------- primitives

TEST(Argon2id, PublishedVectorsThroughLibargon2) {
  const auto doc = vectors("rfc9106_argon2id.json");
  int checked = 0;
  for (const auto& v : doc["vectors"]) {
    // The fields are the memory in KiB, the number of passes and the number of lanes, in that
    // order.
    const KdfParams params{v["m_cost_kib"].get<std::uint32_t>(), v["t_cost"].get<std::uint32_t>(),
                           v["parallelism"].get<std::uint32_t>()};
    const Bytes password = unhex(v["password"].get<std::string>());
    const Bytes salt = unhex(v["salt"].get<std::string>());
    const Bytes secret = unhex(v["secret"].get<std::string>());
    const Bytes ad = unhex(v["associated_data"].get<std::string>());
    auto got = detail::argon2id_libargon2_32(password, salt, secret, ad, params);
    ASSERT_TRUE(got.has_value()) << v["name"];
    EXPECT_EQ(hex_encode(got->view()), v["tag"].get<std::string>()) << v["name"];
    // argon2id_32 takes neither a secret nor associated data, so only vectors without them can
    // also be run through it.
    if (secret.empty() && ad.empty()) {
      // The same through the front door (8-byte salts go to libargon2 there).
      auto front = argon2id_32(password, salt, params);
      ASSERT_TRUE(front.has_value()) << v["name"];
      EXPECT_EQ(hex_encode(front->view()), v["tag"].get<std::string>()) << v["name"];
    }
    ++checked;
  }
  // An empty or shortened vector list would otherwise pass unnoticed.
  EXPECT_EQ(checked, 9);
}

TEST(Argon2id, LibsodiumAndLibargon2AgreeOnOneLane) {
  // libsodium accepts the whole accepted range on one lane.
  static_assert(crypto_pwhash_argon2id_OPSLIMIT_MIN <= 1 && crypto_pwhash_argon2id_OPSLIMIT_MAX >= 64);
  static_assert(crypto_pwhash_argon2id_MEMLIMIT_MIN <= 8 * 1024);
  // libsodium counts memory in bytes and the file in KiB. 4194304 KiB is 2^32 bytes, one more than
  // 32 bits can hold, hence the 64-bit constant.
  static_assert(crypto_pwhash_argon2id_MEMLIMIT_MAX >= 4194304ull * 1024);
  // libsodium takes salts of this one length only, so the file's salt must have it for libsodium
  // to be usable at all.
  static_assert(crypto_pwhash_SALTBYTES == NODE_KEY_SALT_BYTES);

  // A fixed seed, so a failure can be repeated with the same passwords and salts.
  std::mt19937 rng(7);
  // Covers the smallest memory, the largest number of passes, and 9 KiB, which is not a multiple
  // of 4: Argon2 rounds the blocks it uses down to 8 there, yet hashes the 9 into its start value,
  // so both libraries must agree on that detail.
  const std::vector<KdfParams> costs = {{8, 1, 1}, {9, 2, 1}, {8, 64, 1}, {64, 1, 1}, {100, 3, 1}, {4096, 2, 1}};
  for (const KdfParams& p : costs) {
    Bytes password(1 + rng() % 40), salt(16);
    for (auto& b : password) b = static_cast<std::uint8_t>(rng());
    for (auto& b : salt) b = static_cast<std::uint8_t>(rng());
    auto sodium = detail::argon2id_libsodium_32(password, salt, p);
    auto reference = detail::argon2id_libargon2_32(password, salt, {}, {}, p);
    auto front = argon2id_32(password, salt, p);
    ASSERT_TRUE(sodium && reference && front) << p.m_cost << "/" << p.t_cost;
    EXPECT_EQ(*sodium, *reference) << p.m_cost << "/" << p.t_cost;
    EXPECT_EQ(*front, *sodium);
  }
  // An empty password too.
  const Bytes salt(16, 0x5a);
  // The two extra empty arguments are the secret and the associated data, which the libsodium
  // variant does not take.
  EXPECT_EQ(*detail::argon2id_libsodium_32({}, salt, {8, 1, 1}),
            *detail::argon2id_libargon2_32({}, salt, {}, {}, {8, 1, 1}));
}

TEST(Argon2id, SeveralLanesRunOnLibargon2) {
  const Bytes password = {'p', 'w'};
  const Bytes salt(16, 0x11);
  for (std::uint32_t lanes : {2u, 3u, 16u}) {
    // The least memory allowed is 8 KiB for each lane, so 3 lanes get 24 and 16 lanes get 128.
    const KdfParams p{8 * lanes, 1, lanes};
    auto front = argon2id_32(password, salt, p);
    ASSERT_TRUE(front.has_value()) << lanes;
    EXPECT_EQ(*front, *detail::argon2id_libargon2_32(password, salt, {}, {}, p));
    // Same memory and passes with one lane must give another key, which shows that the lane count
    // is not ignored.
    EXPECT_NE(*front, *argon2id_32(password, salt, {8 * lanes, 1, 1}));
  }
}

TEST(Argon2id, AcceptedRangesAreCheckedFirst) {
  struct Case {
    KdfParams p;
    bool accepted;
  };
  // The accepted ranges are 8 to 4194304 KiB, 1 to 64 passes and 1 to 16 lanes, with at least 8
  // KiB for each lane. 136 KiB is enough for 17 lanes, so that case fails on the lanes alone,
  // while 63 KiB is one short for 8 lanes. In the last case 8 times the lanes would wrap to
  // 0xfffffff8 in 32 bits, which is below the memory given, so the lane limit has to catch it.
  const std::vector<Case> cases = {
      {{8, 1, 1}, true},        {{7, 1, 1}, false},     {{4194304, 1, 1}, true}, {{4194305, 1, 1}, false},
      {{8, 64, 1}, true},       {{8, 65, 1}, false},    {{8, 0, 1}, false},      {{128, 1, 16}, true},
      {{136, 1, 17}, false},    {{64, 1, 0}, false},    {{63, 1, 8}, false},     {{64, 1, 8}, true},
      {{0xffffffff, 1, 1}, false}, {{8, 0xffffffff, 1}, false}, {{0xffffffff, 1, 0xffffffff}, false},
  };
  const Bytes salt(16, 1);
  for (const Case& c : cases) {
    EXPECT_EQ(kdf_params_accepted(c.p), c.accepted) << c.p.m_cost << "/" << c.p.t_cost << "/" << c.p.p_cost;
    // Refused costs fail before any memory is asked for; accepted ones that
    // are cheap are run.
    if (!c.accepted) {
      EXPECT_FALSE(argon2id_32({}, salt, c.p).has_value());
      std::array<std::uint8_t, 16> s{};
      // derive_file_key reports refused costs as NotAKey, because in a file they mean that the
      // header makes no sense.
      EXPECT_EQ(derive_file_key("password", s, c.p), std::unexpected(NodeKeyError::of(K::NotAKey)));
    } else if (c.p.m_cost <= 128) {
      // The accepted 4 GiB case is only checked as numbers above and never run.
      EXPECT_TRUE(argon2id_32({}, salt, c.p).has_value());
    }
  }
}

#if !defined(__SANITIZE_ADDRESS__)
// AddressSanitizer reserves far more address space than the cap below allows, so the test is left
// out of such builds.
TEST(Argon2id, MemoryThatCannotBeHadIsNotAKeyNotACrash) {
  // In a child whose address space is capped at 256 MiB, a 1 GiB derivation
  // must fail as a value on both back ends.
  for (std::uint32_t lanes : {1u, 2u}) {
    // The limit is set in a child process, because it would otherwise stay in force for the tests
    // that follow.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      rlimit lim{256u << 20, 256u << 20};
      // The child reports through its exit status: 10 when the limit could not be set, 11 for a
      // wrong result and 0 for the expected error. _exit skips the exit handlers and output
      // buffers inherited from the parent.
      if (::setrlimit(RLIMIT_AS, &lim) != 0) ::_exit(10);
      std::array<std::uint8_t, 16> salt{};
      // 1048576 KiB is 1 GiB, four times the cap, though still within the accepted costs, so the
      // failure has to come from the allocation.
      auto key = derive_file_key("password", salt, {1048576, 1, lanes});
      ::_exit(!key && key.error() == NodeKeyError::of(K::NotAKey) ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // An abort or a crash in the child shows up here as a signal instead of an exit status.
    ASSERT_TRUE(WIFEXITED(status)) << "lanes " << lanes << ": killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "lanes " << lanes;
  }
}
#endif

TEST(Hkdf, Rfc5869Vectors) {
  const auto doc = vectors("rfc5869_hkdf_sha256.json");
  int checked = 0;
  for (const auto& v : doc["vectors"]) {
    const Bytes ikm = unhex(v["IKM"].get<std::string>());
    const Bytes salt = unhex(v["salt"].get<std::string>());
    const Bytes info = unhex(v["info"].get<std::string>());
    // The size of the output buffer is the length asked for; hkdf_sha256 fills it completely.
    Bytes out(v["L"].get<std::size_t>());
    ASSERT_TRUE(detail::hkdf_sha256(ikm, salt, info, out)) << v["name"];
    EXPECT_EQ(hex_encode(out), v["OKM"].get<std::string>()) << v["name"];
    if (salt.empty()) {
      // Without a salt, the 32-byte form is the first block of the same output.
      auto short_form = hkdf_sha256_32(ikm, info);
      ASSERT_TRUE(short_form.has_value());
      // 64 hex digits are the first 32 bytes, one SHA-256 block of output.
      EXPECT_EQ(hex_encode(short_form->view()), v["OKM"].get<std::string>().substr(0, 64));
    }
    ++checked;
  }
  EXPECT_EQ(checked, 3);
}

TEST(Hkdf, FileTagInfoMatchesHmacConstruction) {
  const Bytes ikm(32, 0xab);
  auto got = hkdf_sha256_32(ikm, as_bytes(NODE_KEY_FILE_TAG));
  ASSERT_TRUE(got.has_value());
  // The tag is written out here instead of using the constant, so a change to NODE_KEY_FILE_TAG is
  // caught and not silently followed.
  EXPECT_EQ(got->bytes, reference_hkdf32(ikm, "QNMK/service-key/v1"));
}

TEST(KeyBlob, XChaCha20Poly1305DraftVector) {
  const auto v = vectors("xchacha20poly1305.json")["vectors"][0];
  const Bytes plaintext = unhex(v["plaintext"].get<std::string>());
  const Bytes aad = unhex(v["aad"].get<std::string>());
  const Bytes key_bytes = unhex(v["key"].get<std::string>());
  const Bytes nonce_bytes = unhex(v["nonce"].get<std::string>());
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, 24> nonce{};
  std::copy(key_bytes.begin(), key_bytes.end(), key.begin());
  std::copy(nonce_bytes.begin(), nonce_bytes.end(), nonce.begin());

  // Passing the nonce in makes the output repeatable, so it can be compared with the published
  // vector.
  auto blob = seal_key_blob(key, aad, plaintext, nonce);
  ASSERT_TRUE(blob.has_value());
  // The blob is a version byte of 1, the 24-byte nonce, the ciphertext and the 16-byte tag, which
  // makes 41 bytes on top of the plaintext.
  EXPECT_EQ(hex_encode(*blob), "01" + v["nonce"].get<std::string>() + v["ciphertext"].get<std::string>() +
                                   v["tag"].get<std::string>());
  EXPECT_EQ(blob->size(), plaintext.size() + 41);

  // The last argument is the largest plaintext the caller will take, not the exact length.
  auto opened = open_key_blob(key, aad, *blob, plaintext.size());
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(Bytes(opened->bytes().begin(), opened->bytes().end()), plaintext);

  // Too long for the largest plaintext, another version byte, another aad,
  // a changed tag: all simply fail.
  EXPECT_FALSE(open_key_blob(key, aad, *blob, plaintext.size() - 1));
  Bytes other = *blob;
  other[0] = 2;
  EXPECT_FALSE(open_key_blob(key, aad, other, plaintext.size()));
  Bytes other_aad = aad;
  other_aad[0] ^= 1;
  EXPECT_FALSE(open_key_blob(key, other_aad, *blob, plaintext.size()));
  other = *blob;
  // The last byte belongs to the tag, so the ciphertext is intact here and only the authentication
  // can fail.
  other.back() ^= 0x80;
  EXPECT_FALSE(open_key_blob(key, aad, other, plaintext.size()));
  // Between 25 and 40 bytes there is no room for a tag.
  EXPECT_FALSE(open_key_blob(key, aad, ByteView(*blob).first(25), plaintext.size()));
  // 24 bytes are not even enough for the version byte and the nonce.
  EXPECT_FALSE(open_key_blob(key, aad, ByteView(*blob).first(24), plaintext.size()));
}

TEST(KeyBlob, EmptyPlaintextIsAFortyOneByteBlob) {
  const std::array<std::uint8_t, 32> key{};
  const std::array<std::uint8_t, 24> nonce{};
  auto blob = seal_key_blob(key, {}, {}, nonce);
  ASSERT_TRUE(blob.has_value());
  // 1 for the version, 24 for the nonce, 0 of ciphertext and 16 for the tag.
  EXPECT_EQ(blob->size(), 41u);
  // An empty plaintext opens although up to 32 bytes are allowed. Whether the length makes a
  // usable secret is for the caller to decide, as AuthenticBlobsThatHoldNoSecret shows for the
  // file reader.
  auto opened = open_key_blob(key, {}, *blob, 32);
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->empty());
}

// ---------------------------------------------------------------- the file

// The golden file computed without the code under test.
Bytes reference_golden_file() {
  return reference_node_key_file(kGoldenPassword, kGoldenParams, "regtest", kGoldenSecretHex, golden_salt(),
                                 golden_nonce());
}

// Runs the code under test with a fixed salt and nonce in place of random ones, so each call gives
// the same bytes.
Bytes golden_file() {
  auto bytes = encrypted_node_key_bytes(Network::Regtest, secret_of(kGoldenSecretHex), kGoldenPassword, kGoldenParams,
                                        golden_salt(), golden_nonce());
  EXPECT_TRUE(bytes.has_value());
  return bytes ? Bytes(bytes->begin(), bytes->end()) : Bytes{};
}

// Holds the format in place even if the writer and the reference helper were changed together.
constexpr std::string_view kGoldenFileHex =
    "514e4d4b2d534b01077265677465737440000000010000000100000000010203040506070809"
    "0a0b0c0d0e0f01202122232425262728292a2b2c2d2e2f30313233343536375d74ca174a5ead"
    "893f4285b54ccaa10c325bf92de96b70475479d4ffce7bc089862904b94f9601ccba2f339762"
    "a654c5";

TEST(EncryptedNodeKeyFile, GoldenBytesThenReadBack) {
  const Bytes file = golden_file();
  // A 44-byte header, then a blob of 41 bytes plus the 32-byte secret.
  ASSERT_EQ(file.size(), 117u);
  EXPECT_EQ(file, reference_golden_file());
  EXPECT_EQ(hex_encode(file), kGoldenFileHex);
  EXPECT_TRUE(is_encrypted_node_key(file));

  auto secret = decrypt_node_key_file(file, Network::Regtest, kGoldenPassword);
  ASSERT_TRUE(secret.has_value()) << node_key_error_debug(secret.error());
  EXPECT_EQ(*secret, secret_of(kGoldenSecretHex));
}

TEST(EncryptedNodeKeyFile, AadIsTagBarAndHeader) {
  const Bytes file = golden_file();
  // 44 is the header length for a 7-letter network name: 7 bytes of magic, 1 of version, 1 of name
  // length, 7 of name, 12 of costs and 16 of salt.
  const Bytes aad = node_key_aad(file, 44);
  // 20 bytes of tag and bar, then the 44 of the header. Because the whole header is authenticated,
  // no field in it can change without the blob failing to open.
  ASSERT_EQ(aad.size(), 64u);
  EXPECT_EQ(as_text(ByteView(aad).first(20)), "QNMK/service-key/v1|");
  EXPECT_TRUE(std::equal(aad.begin() + 20, aad.end(), file.begin()));
}

// One way to change the golden file, and the error that reading it must then give. The last two
// fields have defaults, so a case names a network or a password only when that is what it varies.
struct Mutation {
  std::string name;
  std::function<void(Bytes&)> change;
  NodeKeyError want;
  Network expected = Network::Regtest;
  std::string password = std::string(kGoldenPassword);
};

// Writes little-endian, as the header stores its costs: 72 becomes 48 00 00 00 in hex.
void set_u32(Bytes& f, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(EncryptedNodeKeyFile, MutationsOfTheGoldenFile) {
  const NodeKeyError not_a_key = NodeKeyError::of(K::NotAKey);
  const NodeKeyError damaged = NodeKeyError::of(K::WrongPasswordOrDamaged);
  // These helpers each return a function that is run later on a copy of the file. Their arguments
  // are captured by value, since they are gone by then.
  auto truncate = [](std::size_t n) { return [n](Bytes& f) { f.resize(n); }; };
  auto set_byte = [](std::size_t at, std::uint8_t v) { return [at, v](Bytes& f) { f[at] = v; }; };
  auto flip = [](std::size_t at) { return [at](Bytes& f) { f[at] ^= 0x01; }; };
  auto cost = [](std::size_t at, std::uint32_t v) { return [at, v](Bytes& f) { set_u32(f, at, v); }; };
  auto rename = [](std::string name) {
    return [name](Bytes& f) {
      // Keeps the magic and the version, writes a new length and name, and goes on from byte 16,
      // where the costs begin. The header stays well formed whatever the length of the new name.
      Bytes out(f.begin(), f.begin() + 8);
      out.push_back(static_cast<std::uint8_t>(name.size()));
      out.insert(out.end(), name.begin(), name.end());
      out.insert(out.end(), f.begin() + 16, f.end());
      f = out;
    };
  };

  // In the golden file the version is at byte 7, the name length at 8, the name at 9, the three
  // costs at 16, 20 and 24, the salt at 28 and the blob at 44. The version is judged before the
  // length, so 8 bytes with version 2 are an unsupported version and not a broken file. An
  // incomplete header or costs out of range give NotAKey; nine lanes, for example, need at least
  // 72 KiB. Costs changed within range give another key and another header, so the blob no longer
  // opens.
  std::vector<Mutation> cases = {
      {"unchanged", [](Bytes&) {}, {}},
      {"version 2", set_byte(7, 2), NodeKeyError::unsupported_version(2)},
      {"version 0", set_byte(7, 0), NodeKeyError::unsupported_version(0)},
      {"version 255", set_byte(7, 255), NodeKeyError::unsupported_version(255)},
      {"magic alone", truncate(7), not_a_key},
      {"magic and version", truncate(8), not_a_key},
      {"8 bytes, version 2", [](Bytes& f) { f.resize(8); f[7] = 2; }, NodeKeyError::unsupported_version(2)},
      {"name length 17", set_byte(8, 17), not_a_key},
      {"name length 255", set_byte(8, 255), not_a_key},
      {"name missing", truncate(9), not_a_key},
      {"name cut", truncate(15), not_a_key},
      {"16-byte UTF-8 name", rename("abcdefghijklmnop"),
       NodeKeyError::wrong_network("another network", "regtest")},
      {"name testnet", rename("testnet"), NodeKeyError::wrong_network("testnet", "regtest")},
      {"name mainnet", rename("mainnet"), NodeKeyError::wrong_network("mainnet", "regtest")},
      {"name Regtest", rename("Regtest"), NodeKeyError::wrong_network("another network", "regtest")},
      {"name regtes", rename("regtes"), NodeKeyError::wrong_network("another network", "regtest")},
      {"empty name", rename(""), NodeKeyError::wrong_network("another network", "regtest")},
      {"name not UTF-8", set_byte(9, 0xff), NodeKeyError::wrong_network("another network", "regtest")},
      {"name byte changed", flip(12), NodeKeyError::wrong_network("another network", "regtest")},
      {"costs cut", truncate(27), not_a_key},
      {"salt one byte short", truncate(43), not_a_key},
      {"header alone", truncate(44), damaged},
      {"blob version only", truncate(45), damaged},
      {"one byte removed", truncate(116), damaged},
      {"one byte appended", [](Bytes& f) { f.push_back(0); }, damaged},
      {"blob version 2", set_byte(44, 2), damaged},
      {"m_cost 7", cost(16, 7), not_a_key},
      {"m_cost 4194305", cost(16, 4194305), not_a_key},
      {"t_cost 0", cost(20, 0), not_a_key},
      {"t_cost 65", cost(20, 65), not_a_key},
      {"p_cost 0", cost(24, 0), not_a_key},
      {"p_cost 17", cost(24, 17), not_a_key},
      {"m_cost below 8 per lane", cost(24, 9), not_a_key},
      {"m_cost changed within range", cost(16, 72), damaged},
      {"t_cost changed within range", cost(20, 2), damaged},
      {"p_cost changed within range", cost(24, 2), damaged},
      {"wrong password", [](Bytes&) {}, damaged, Network::Regtest, "correct horse battery!"},
      {"password with a trailing space", [](Bytes&) {}, damaged, Network::Regtest, "correct horse battery "},
      {"expected testnet", [](Bytes&) {}, NodeKeyError::wrong_network("regtest", "testnet"), Network::Testnet},
      {"expected mainnet", [](Bytes&) {}, NodeKeyError::wrong_network("regtest", "mainnet"), Network::Mainnet},
  };
  // Every byte of the salt, the blob version, the nonce, the ciphertext and the tag.
  for (std::size_t at = 28; at < 117; ++at) cases.push_back({"flip byte " + std::to_string(at), flip(at), damaged});

  const Bytes golden = golden_file();
  for (const Mutation& m : cases) {
    // Each change starts from a fresh copy, so the cases cannot affect one another.
    Bytes file = golden;
    m.change(file);
    auto got = decrypt_node_key_file(file, m.expected, m.password);
    if (m.name == "unchanged") {
      EXPECT_TRUE(got.has_value()) << m.name;
      continue;
    }
    ASSERT_FALSE(got.has_value()) << m.name;
    EXPECT_EQ(got.error(), m.want) << m.name << ": " << node_key_error_debug(got.error());
  }
}

TEST(EncryptedNodeKeyFile, EmptyPasswordReadsOnBothBackEnds) {
  // The writer refuses an empty password, a reader takes it (an empty
  // variable). An empty secret buffer's view has no data pointer at all.
  const SecretBuffer empty_buffer;
  ASSERT_EQ(empty_buffer.view().data(), nullptr);
  for (const KdfParams& p : {KdfParams{64, 1, 1}, KdfParams{64, 1, 2}}) {
    // Built by the reference code, since the writer would refuse the empty password. One lane runs
    // on libsodium and two on libargon2, which is why both are tried.
    const Bytes file =
        reference_node_key_file("", p, "regtest", kGoldenSecretHex, golden_salt(), golden_nonce());
    // The first view has a null data pointer and the second does not. Both must count as the same
    // empty password.
    for (std::string_view password : {empty_buffer.view(), std::string_view("")}) {
      auto secret = decrypt_node_key_file(file, Network::Regtest, password);
      ASSERT_TRUE(secret.has_value()) << p.p_cost << ": " << node_key_error_debug(secret.error());
      EXPECT_EQ(*secret, secret_of(kGoldenSecretHex)) << p.p_cost;
    }
    // A space is a password of its own: nothing is trimmed.
    EXPECT_EQ(decrypt_node_key_file(file, Network::Regtest, " "),
              std::unexpected(NodeKeyError::of(K::WrongPasswordOrDamaged)))
        << p.p_cost;
  }
  // The directory does not exist either, so PasswordTooShort shows that the password is checked
  // before the file is created.
  EXPECT_EQ(write_encrypted_node_key(node_key_from_secret(2, secret_of(kGoldenSecretHex)), "/nonexistent/x", "",
                                     kGoldenParams),
            std::unexpected(NodeKeyError::of(K::PasswordTooShort)));
}

TEST(EncryptedNodeKeyFile, AuthenticBlobsThatHoldNoSecret) {
  // Blobs sealed under the right key whose plaintext is not a usable secret.
  const Bytes golden = golden_file();
  const std::array<std::uint8_t, 16> salt = golden_salt();
  // Same password, salt and costs as the golden file, so this is its key, and the blobs below pass
  // authentication.
  auto key = derive_file_key(kGoldenPassword, salt, kGoldenParams);
  ASSERT_TRUE(key.has_value());
  const Bytes aad = node_key_aad(golden, 44);
  // Zero and the group order have the right length but are not valid secrets; the other two are
  // one byte too short and one too long.
  const Bytes zero_secret(32, 0), short_secret(31, 7), long_secret(33, 7);
  const Bytes order = unhex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
  for (const Bytes* plain : {&zero_secret, &short_secret, &long_secret, &order}) {
    // Sealing does not look at what it seals, so the reader has to check the secret after
    // decryption.
    auto blob = seal_key_blob(key->view(), aad, *plain, golden_nonce());
    ASSERT_TRUE(blob.has_value());
    Bytes file(golden.begin(), golden.begin() + 44);
    file.insert(file.end(), blob->begin(), blob->end());
    // The same error as for a wrong password, although the password was right here.
    EXPECT_EQ(decrypt_node_key_file(file, Network::Regtest, kGoldenPassword),
              std::unexpected(NodeKeyError::of(K::WrongPasswordOrDamaged)))
        << plain->size();
  }
}

TEST(EncryptedNodeKeyFile, NewFileSettingsWriteAndReadBack) {
  test::TempDir dir;
  const std::string path = dir.file("node.key");
  // The number picks the network: 2 is read back as regtest here, and 1 as testnet in
  // WriterFailuresInOrder.
  const NodeKey key = node_key_from_secret(2, secret_of(kGoldenSecretHex));
  ASSERT_TRUE(write_encrypted_node_key(key, path, "a password", NEW_FILE_KDF_PARAMS).has_value());
  // Only the owner may read or write the file.
  EXPECT_EQ(mode_of(path), 0600);
  const Bytes file = read_bytes(path);
  ASSERT_EQ(file.size(), 117u);
  // The start of the file up to the salt, which is random and so left out. The costs are
  // little-endian: 00 00 01 00 is 65536 KiB, or 64 MiB, followed by 3 passes and 1 lane.
  const Bytes want_start = {'Q', 'N', 'M', 'K', '-', 'S', 'K', 1, 7, 'r', 'e', 'g', 't', 'e', 's', 't',
                            0x00, 0x00, 0x01, 0x00, 0x03, 0, 0, 0, 0x01, 0, 0, 0};
  EXPECT_TRUE(std::equal(want_start.begin(), want_start.end(), file.begin()));
  // The blob's own version byte, separate from the file version at byte 7.
  EXPECT_EQ(file[44], 1);

  auto raw = read_small_key_file(path);
  ASSERT_TRUE(raw.has_value());
  EXPECT_TRUE(is_encrypted_node_key(raw->bytes()));
  EXPECT_EQ(decrypt_node_key_file(raw->bytes(), Network::Regtest, "a password"), key.secret);
}

// A random source that hands out a script of bytes, or fails on one draw.
struct ScriptedRandom {
  int draws = 0;
  // Counts from 0, and the default of -1 matches no draw.
  int fail_on = -1;
  RandomSource source() {
    return [this](std::span<std::uint8_t> out) -> std::expected<void, OsError> {
      // The count is compared before it goes up, so fail_on 0 fails the first draw and a failed
      // draw is counted too.
      if (draws++ == fail_on) return std::unexpected(OsError{EIO});
      // Each draw starts 16 higher than the one before: a first draw begins at 0 and a second at
      // 16, so the salt and the nonce differ.
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i + 16 * (draws - 1));
      return {};
    };
  }
};

TEST(EncryptedNodeKeyFile, WriterFailuresInOrder) {
  test::TempDir dir;
  const NodeKey key = node_key_from_secret(1, secret_of(kGoldenSecretHex));

  // The salt and the nonce are drawn first, each failure is Rng.
  for (int fail_on : {0, 1}) {
    ScriptedRandom rng{0, fail_on};
    // "short" has only five characters, so getting Rng and not PasswordTooShort shows that both
    // draws come before the password check.
    EXPECT_EQ(write_encrypted_node_key(key, dir.file("a"), "short", kGoldenParams, rng.source()),
              std::unexpected(NodeKeyError::of(K::Rng)));
    // No file may be left behind when the writer gives up.
    EXPECT_FALSE(path_exists(dir.file("a")));
  }

  // Characters are counted, not bytes: seven two-byte characters are too few.
  ScriptedRandom rng;
  EXPECT_EQ(write_encrypted_node_key(key, dir.file("b"), "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
                                     kGoldenParams, rng.source()),
            std::unexpected(NodeKeyError::of(K::PasswordTooShort)));
  // Both draws were made although the password was then refused.
  EXPECT_EQ(rng.draws, 2);
  EXPECT_FALSE(path_exists(dir.file("b")));
  EXPECT_EQ(write_encrypted_node_key(key, dir.file("b"), "1234567", kGoldenParams, rng.source()),
            std::unexpected(NodeKeyError::of(K::PasswordTooShort)));
  const std::string eight_two_byte = "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9";
  // Eight characters is the least accepted, here in 16 bytes.
  ASSERT_TRUE(write_encrypted_node_key(key, dir.file("b"), eight_two_byte, kGoldenParams, rng.source()));
  EXPECT_EQ(decrypt_node_key_file(read_bytes(dir.file("b")), Network::Testnet, eight_two_byte), key.secret);

  // An existing path, even an empty file, is refused and left as it was;
  // the draws happened before.
  write_text(dir.file("taken"), "");
  // A new source, so that its count below covers this one call.
  ScriptedRandom rng2;
  EXPECT_EQ(write_encrypted_node_key(key, dir.file("taken"), "long enough", kGoldenParams, rng2.source()),
            std::unexpected(NodeKeyError::already_exists(dir.file("taken"))));
  EXPECT_EQ(rng2.draws, 2);
  EXPECT_TRUE(read_bytes(dir.file("taken")).empty());

  // Costs outside the ranges fail the derivation.
  EXPECT_EQ(write_encrypted_node_key(key, dir.file("c"), "long enough", {7, 1, 1}, rng.source()),
            std::unexpected(NodeKeyError::of(K::NotAKey)));
  // The key is derived before the file is created, so refused costs leave nothing on disk.
  EXPECT_FALSE(path_exists(dir.file("c")));

  // Any other failure to create is Read with the system's error and the path.
  EXPECT_EQ(write_encrypted_node_key(key, dir.file("missing/x"), "long enough", kGoldenParams, rng.source()),
            std::unexpected(NodeKeyError::write_failed(OsError{ENOENT}, dir.file("missing/x"))));
}

TEST(ReadSmallKeyFile, SizesAndFailures) {
  test::TempDir dir;
  // 256 bytes is the largest file accepted.
  const std::string exact(256, 'x');
  write_text(dir.file("256"), exact);
  auto got = read_small_key_file(dir.file("256"));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->view(), exact);
  // One byte more than the limit leaves room to notice a file that is too large without reading
  // the rest of it.
  EXPECT_EQ(got->capacity(), 257u);  // reserved before reading, never grown

  write_text(dir.file("257"), exact + "x");
  EXPECT_EQ(read_small_key_file(dir.file("257")), std::unexpected(NodeKeyError::of(K::NotAKey)));
  write_text(dir.file("big"), std::string(100000, 'x'));
  EXPECT_EQ(read_small_key_file(dir.file("big")), std::unexpected(NodeKeyError::of(K::NotAKey)));
  write_text(dir.file("empty"), "");
  // An empty file is no error at this level; the reader returns it as it is, and judging the
  // content is left to the caller.
  ASSERT_TRUE(read_small_key_file(dir.file("empty")).has_value());
  EXPECT_TRUE(read_small_key_file(dir.file("empty"))->empty());

  EXPECT_EQ(read_small_key_file(dir.file("absent")), std::unexpected(NodeKeyError::read(OsError{ENOENT})));
  // A directory gives the system's own error, of the same kind as an absent file.
  EXPECT_EQ(read_small_key_file(dir.path()), std::unexpected(NodeKeyError::read(OsError{EISDIR})));
}

TEST(IsEncryptedNodeKey, MagicPrefix) {
  // The seven bytes of magic are enough, with no version or header behind them. A yes only says
  // which format to try: decrypt_node_key_file still refuses the magic alone as NotAKey.
  EXPECT_TRUE(is_encrypted_node_key(as_bytes("QNMK-SK")));
  EXPECT_TRUE(is_encrypted_node_key(as_bytes("QNMK-SKanything")));
  EXPECT_FALSE(is_encrypted_node_key(as_bytes("QNMK-S")));
  // The match is exact, in case as well as position: a leading space is enough to fail.
  EXPECT_FALSE(is_encrypted_node_key(as_bytes("qnmk-sk")));
  EXPECT_FALSE(is_encrypted_node_key(as_bytes("")));
  EXPECT_FALSE(is_encrypted_node_key(as_bytes(" QNMK-SK")));
}

}  // namespace
}  // namespace qnmk
