// Regtest's test team key against the room protocol's table, the team
// authority rule with a real team key, and reading team key files.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <cctype>
#include <cstdio>

#include "keytool/tool_runner.hpp"
#include "qnmk/common/hex.hpp"
#include "qnmk/wire/room.hpp"
#include "team_key.hpp"
#include "team_messages.hpp"

namespace qnmk::keytool {
namespace {

// The key is derived twice, once by the code under test and once with library calls alone, so a
// mistake in our hashing or key setup can't hide by appearing on both sides.
TEST(TeamKeys, RegtestEntryIsTheKeyOfTheSeedText) {
  ASSERT_GE(sodium_init(), 0);
  ASSERT_EQ(REGTEST_TEAM_SEED.size(), 76u);
  for (char c : REGTEST_TEAM_SEED) EXPECT_TRUE(c >= 0x20 && c < 0x7f);

  // Independently of our hashing and key code: OpenSSL and libsodium.
  std::array<std::uint8_t, 32> seed{};
  // The 32-byte SHA-256 digest of the text is used directly as the Ed25519 seed, so changing one
  // character of the text gives another key.
  SHA256(reinterpret_cast<const unsigned char*>(REGTEST_TEAM_SEED.data()), REGTEST_TEAM_SEED.size(), seed.data());
  std::array<std::uint8_t, 32> pk{};
  std::array<std::uint8_t, 64> sk{};
  ASSERT_EQ(crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data()), 0);
  sodium_memzero(sk.data(), sk.size());

  EXPECT_EQ(regtest_team_seed().bytes, seed);
  EXPECT_EQ(regtest_team_signing_key().public_key(), pk);
  ASSERT_EQ(team_keys(Network::Regtest).size(), 1u);
  EXPECT_EQ(team_keys(Network::Regtest)[0], pk);
  // The comparisons above would still pass if the seed text and the table were changed together;
  // this literal would not.
  EXPECT_EQ(hex_encode(pk), "421025b5770a72311c6c72fcdf781e04262684e35a03c8e929a4848cadd5198b");
}

TEST(TeamKeys, TestnetEntryIsAnotherValidKey) {
  ASSERT_GE(sodium_init(), 0);
  ASSERT_EQ(team_keys(Network::Testnet).size(), 1u);
  const auto& key = team_keys(Network::Testnet)[0];
  // The test has no seed to derive this key from, so it checks that the bytes are a usable curve
  // point, which a mistyped entry may not be.
  EXPECT_EQ(crypto_core_ed25519_is_valid_point(key.data()), 1);
  EXPECT_NE(key, regtest_team_signing_key().public_key());
  EXPECT_FALSE(is_team_key(Network::Testnet, regtest_team_signing_key().public_key()));
  EXPECT_TRUE(team_keys(Network::Mainnet).empty());
}

TEST(TeamKeys, TeamAuthorityOnTheDevChannel) {
  const auto team = regtest_team_signing_key();
  constexpr std::uint64_t now = 1'800'000'000;
  // signed_by sets what the message claims, check what the receiver expects, so a test can make
  // the two differ. Both use the same now, which keeps the time from being a reason for refusal.
  auto signed_by = [&](RoomBody body, Network n, Channel c) {
    return encode_room_message(sign_room_message(UnsignedRoomMessage{std::move(body), now, n, c}, team));
  };
  auto check = [&](const Bytes& b, Network n, Channel c) { return check_room_message(b, n, c, now, std::nullopt); };
  room_body::Hide hide;
  hide.post_id.fill(7);

  // A team hide whose own channel byte is general still passes as team-only.
  EXPECT_TRUE(check(signed_by(hide, Network::Regtest, Channel::General), Network::Regtest, Channel::Dev));
  EXPECT_TRUE(check(signed_by(room_body::Post{"hi"}, Network::Regtest, Channel::Dev), Network::Regtest, Channel::Dev));
  // An upvote by the team key is refused for its kind, not for its signer: holding the key doesn't
  // open the dev channel to every kind of message.
  const auto up = check(signed_by(room_body::Upvote{}, Network::Regtest, Channel::Dev), Network::Regtest, Channel::Dev);
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error().kind, RoomError::Kind::KindNotAllowed);
  // The same key is no team key of testnet or mainnet.
  for (Network n : {Network::Testnet, Network::Mainnet}) {
    // Signed for n and checked for n, so a network mismatch can't be the cause of the refusal; the
    // signer is.
    const auto r = check(signed_by(room_body::Post{"hi"}, n, Channel::Dev), n, Channel::Dev);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, RoomError::Kind::TeamOnly);
  }
}

TEST(TeamKeys, ReadingTeamKeyFiles) {
  test::TempDir dir;
  const std::string hex64 = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
  const std::string pk = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
  std::string upper = hex64;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // pk is the public key for hex64, so each file must be read as the same 32 bytes despite letter
  // case and surrounding white space. The longest one is 96 + 64 + 96 = 256 bytes, right at the
  // limit.
  const struct {
    const char* name;
    std::string content;
  } good[] = {
      {"line feed", hex64 + "\n"},
      {"CR LF", hex64 + "\r\n"},
      {"no line feed", hex64},
      {"upper case", upper + "\n"},
      {"Unicode white space around", "\xc2\xa0 \t" + hex64 + "\xe2\x80\x83\n"},
      {"256 bytes, the most a key file may hold", std::string(96, ' ') + hex64 + std::string(96, '\n')},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string("good-") + std::to_string(&c - good));
    test::write_file(path, c.content);
    auto key = read_team_key_file(path);
    ASSERT_TRUE(key.has_value()) << key.error().report();
    EXPECT_EQ(hex_encode(key->public_key()), pk);
  }

  const std::string path = dir.file("k");
  // Hex is judged before length: 62 and 66 digits decode to 31 and 33 bytes and fail as team keys,
  // while 63 digits fail as hex. Size is judged before trimming: 96 + 64 + 97 = 257 bytes is too
  // large, although trimming would leave 64 good digits.
  const struct {
    const char* name;
    std::string content;
    Error expected;
  } bad[] = {
      {"62 digits", hex64.substr(0, 62) + "\n", Error(path + " isn't a team key file")},
      {"66 digits", hex64 + "00\n", Error(path + " isn't a team key file")},
      {"empty", "", Error(path + " isn't a team key file")},
      {"63 digits", hex64.substr(0, 63) + "\n", Error(path + " isn't a key file", {"Odd number of digits"})},
      {"not hex", "zz" + hex64.substr(2) + "\n",
       Error(path + " isn't a key file", {"Invalid character 'z' at position 0"})},
      {"space inside", hex64.substr(0, 10) + " " + hex64.substr(11) + "\n",
       Error(path + " isn't a key file", {"Invalid character ' ' at position 10"})},
      {"not UTF-8", hex64 + "\xff\n", Error("reading " + path, {"stream did not contain valid UTF-8"})},
      {"257 bytes", std::string(96, ' ') + hex64 + std::string(97, '\n'), Error(path + " is too large")},
      {"a key in white space far longer than a key file",
       std::string(5000, ' ') + hex64 + std::string(5000, '\n'), Error(path + " is too large")},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    std::remove(path.c_str());
    test::write_file(path, c.content);
    auto key = read_team_key_file(path);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error(), c.expected) << key.error().report();
  }

  // The numbers 2 and 21 in the expected texts are Linux's ENOENT and EISDIR.
  const std::string missing = dir.file("missing");
  auto key = read_team_key_file(missing);
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error(), Error("reading " + missing, {"No such file or directory (os error 2)"}));
  key = read_team_key_file(dir.path());
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error(), Error("reading " + dir.path(), {"Is a directory (os error 21)"}));
}

}  // namespace
}  // namespace qnmk::keytool
