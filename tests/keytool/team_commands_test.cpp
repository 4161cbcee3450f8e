// team-key, team-sign and team-hide end to end, through the built binary.
#include <gtest/gtest.h>
#include <sodium.h>
#include <time.h>

#include <cctype>

#include "keytool/tool_runner.hpp"
#include "qnmk/common/hex.hpp"
#include "qnmk/wire/room.hpp"
#include "team_key.hpp"

namespace qnmk {
namespace {

using test::read_file;
using test::run_tool;
using test::TempDir;
using test::ToolResult;
using test::write_file;

// Whole seconds of wall-clock time, to be compared with a message's `issued`.
std::uint64_t now_seconds() { return static_cast<std::uint64_t>(::time(nullptr)); }

// What a regtest key file must hold: 64 hex digits and a line feed, 65 bytes in all.
std::string regtest_seed_hex() { return hex_encode(keytool::regtest_team_seed().view()) + "\n"; }

ToolResult make_regtest_key(const std::string& path) { return run_tool({"team-key", "regtest", "--out", path}); }

// Network and channel are passed on as plain text, so a test sees the same parsing as a user at
// the command line.
ToolResult sign(const std::string& key, const std::string& network, const std::string& channel,
                const std::string& text) {
  return run_tool({"team-sign", "--key", key, "--network", network, "--channel", channel, "--text", text});
}

ToolResult hide(const std::string& key, const std::string& network, const std::string& channel,
                const std::string& post) {
  return run_tool({"team-hide", "--key", key, "--network", network, "--channel", channel, "--post", post});
}

// The one line of standard output, decoded.
Bytes output_bytes(const ToolResult& r) {
  // These are EXPECTs because an ASSERT can't be used in a function that returns a value. The
  // first line feed must also be the last character, which proves there is exactly one line.
  EXPECT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
  auto bytes = hex_decode(std::string_view(r.out).substr(0, r.out.size() - 1));
  EXPECT_TRUE(bytes.has_value());
  // Decoding takes either case, so encoding the bytes again and comparing is what shows the tool
  // wrote lower case.
  EXPECT_EQ(hex_encode(bytes.value_or(Bytes{})) + "\n", r.out) << "not lower-case hex";
  return bytes.value_or(Bytes{});
}

RoomMessage decode(const Bytes& b) {
  auto m = decode_all(b, [](Reader& r) { return decode_room_message(r); });
  // On a failed decode the test is marked failed and an empty message is returned, so later
  // comparisons in the caller may fail as well; look at the first failure.
  EXPECT_TRUE(m.has_value());
  return m.value_or(RoomMessage{});
}

// The two shapes an error takes on standard error: one line alone, or the line, a blank line and
// the cause indented by four spaces.
std::string err_line(const std::string& text) { return "Error: " + text + "\n"; }
std::string err_caused(const std::string& text, const std::string& cause) {
  return "Error: " + text + "\n\nCaused by:\n    " + cause + "\n";
}

// Starts with a space because the network's name is put in front of it.
const std::string kTrustNote = " doesn't trust this key yet; wallets show the message once its public half is in team_keys\n";

TEST(TeamKeyCommand, RegtestWritesTheSameFileEachTime) {
  TempDir dir;
  const std::string a = dir.file("a.key"), b = dir.file("b.key");
  // The regtest key is a fixed one, so two separate runs must give identical files; the second
  // path is needed because an existing file is refused.
  for (const auto& path : {a, b}) {
    const auto r = make_regtest_key(path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "regtest test key (public, worthless, regtest only) written to " + path + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(test::file_mode(path), 0600);
  }
  EXPECT_EQ(read_file(a), read_file(b));
  EXPECT_EQ(read_file(a), regtest_seed_hex());
  EXPECT_EQ(read_file(a).size(), 65u);

  // Never overwritten, and nothing printed.
  const auto again = make_regtest_key(a);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, err_line(a + " already exists; refusing to overwrite a key"));
  EXPECT_EQ(read_file(a), regtest_seed_hex());
}

TEST(TeamKeyCommand, NewWritesASecretAndPrintsItsPublicHalf) {
  // libsodium must be initialized before it is used here. It returns 1 if that was already done,
  // which is why anything from 0 up passes.
  ASSERT_GE(sodium_init(), 0);
  TempDir dir;
  std::string first_key;
  for (const char* name : {"one.key", "two.key"}) {
    const std::string path = dir.file(name);
    const auto r = run_tool({"team-key", "new", "--out", path});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string file = read_file(path);
    ASSERT_EQ(file.size(), 65u);
    EXPECT_EQ(file.back(), '\n');
    EXPECT_EQ(test::file_mode(path), 0600);
    const auto seed = hex_decode(file.substr(0, 64));
    ASSERT_TRUE(seed.has_value());
    EXPECT_EQ(hex_encode(*seed), file.substr(0, 64)) << "lower-case hex";
    std::array<std::uint8_t, 32> pk{};
    std::array<std::uint8_t, 64> sk{};
    // The public key is derived again from the seed in the file, so the printed key is checked
    // against what was really saved and not against another output of the tool. The 64-byte secret
    // key contains the seed and is wiped straight after.
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed->data());
    sodium_memzero(sk.data(), sk.size());
    EXPECT_EQ(r.out, "team key:  " + hex_encode(pk) + "\nsecret written to " + path +
                         "\nPut the team key in quenmark_wire::room::team_keys for its network.\n");
    EXPECT_EQ(r.err,
              "On Windows this file takes its folder's permissions: keep it in a folder only you can open, on an "
              "offline machine.\n");
    // In the first pass first_key is empty and this can't fail; in the second it shows that two
    // runs don't produce the same key.
    EXPECT_NE(hex_encode(pk), first_key);
    first_key = hex_encode(pk);
  }
  const auto exists = run_tool({"team-key", "new", "--out", dir.file("one.key")});
  EXPECT_EQ(exists.status, 1);
  EXPECT_EQ(exists.out, "");
  EXPECT_EQ(exists.err, err_line(dir.file("one.key") + " already exists; refusing to overwrite a key"));
  // A missing parent directory isn't created: the command fails and names the path it was
  // creating.
  const auto no_dir = run_tool({"team-key", "new", "--out", dir.file("nowhere/x.key")});
  EXPECT_EQ(no_dir.status, 1);
  EXPECT_EQ(no_dir.err, err_caused("creating " + dir.file("nowhere/x.key"), "No such file or directory (os error 2)"));
}

TEST(TeamSignCommand, RegtestKeySignsOnRegtestWithoutANote) {
  TempDir dir;
  const std::string key = dir.file("team.key");
  ASSERT_EQ(make_regtest_key(key).status, 0);
  // The signing time is taken inside the tool, so it is bounded by clock readings before and after
  // the run.
  const std::uint64_t before = now_seconds();
  const auto r = sign(key, "regtest", "general", "  hello team\r\nsecond line  ");
  const std::uint64_t after = now_seconds();
  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes b = output_bytes(r);
  const RoomMessage m = decode(b);
  EXPECT_EQ(m.network, Network::Regtest);
  EXPECT_EQ(m.channel, Channel::General);
  // The text is cleaned before it is signed: outer spaces go and \r\n becomes \n. The summary
  // below shows the cleaned text too, with its second line not indented.
  EXPECT_EQ(std::get<room_body::Post>(m.body).text, "hello team\nsecond line");
  EXPECT_EQ(m.author, keytool::regtest_team_signing_key().public_key());
  EXPECT_GE(m.issued, before);
  EXPECT_LE(m.issued, after);
  EXPECT_EQ(r.err, "network: regtest\nchannel: general\ntext:    hello team\nsecond line\nmessage: " +
                       hex_encode(post_id(m)) + "\n");
  // The message was posted to general, yet it must be accepted with dev given as the channel as
  // well as with general.
  EXPECT_TRUE(check_room_message(b, Network::Regtest, Channel::Dev, after, std::nullopt).has_value());
  EXPECT_TRUE(check_room_message(b, Network::Regtest, Channel::General, after, std::nullopt).has_value());
}

TEST(TeamSignCommand, RegtestKeyIsRefusedElsewhere) {
  TempDir dir;
  const std::string key = dir.file("team.key");
  ASSERT_EQ(make_regtest_key(key).status, 0);
  // The channel, text and post ID are all valid here, so the key is the only thing left to refuse.
  // Both commands must refuse it, and with nothing on standard output.
  for (const char* network : {"testnet", "mainnet"}) {
    SCOPED_TRACE(network);
    const auto s = sign(key, network, "dev", "hi");
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(s.err, err_line("that is regtest's public test key: it signs for regtest only"));
    const auto h = hide(key, network, "general", std::string(64, 'a'));
    EXPECT_EQ(h.status, 1);
    EXPECT_EQ(h.out, "");
    EXPECT_EQ(h.err, err_line("that is regtest's public test key: it signs for regtest only"));
  }
}

TEST(TeamSignCommand, NewKeySignsWithTheTrustNote) {
  TempDir dir;
  const std::string key = dir.file("new.key");
  ASSERT_EQ(run_tool({"team-key", "new", "--out", key}).status, 0);
  // A key the network doesn't trust yet still signs, with status 0. The note goes to standard
  // error, so standard output stays a single line of hex that can be passed on. A new key gets the
  // note on regtest too, where the built-in test key gets none.
  for (const char* network : {"testnet", "mainnet", "regtest"}) {
    SCOPED_TRACE(network);
    const auto r = sign(key, network, "dev", "release notes");
    ASSERT_EQ(r.status, 0) << r.err;
    const RoomMessage m = decode(output_bytes(r));
    EXPECT_EQ(network_name(m.network), network);
    EXPECT_EQ(m.channel, Channel::Dev);
    EXPECT_EQ(r.err, "note: " + std::string(network) + kTrustNote + "network: " + network +
                         "\nchannel: dev\ntext:    release notes\nmessage: " + hex_encode(post_id(m)) + "\n");
  }
}

TEST(TeamHideCommand, HidesAPostById) {
  TempDir dir;
  const std::string key = dir.file("team.key");
  ASSERT_EQ(make_regtest_key(key).status, 0);
  const auto posted = sign(key, "regtest", "ideas", "to be hidden");
  ASSERT_EQ(posted.status, 0) << posted.err;
  const RoomMessage post = decode(output_bytes(posted));
  const std::string id = hex_encode(post_id(post));
  // The ID a user passes to team-hide is the one team-sign prints on its message line, so the two
  // have to agree.
  ASSERT_NE(posted.err.find("message: " + id + "\n"), std::string::npos);

  std::string upper = id;
  // The cast to unsigned char is required: toupper is undefined for negative values other than
  // EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Trimming is by Unicode White_Space, which also takes U+00A0 and U+3000.
  for (const std::string& given : {id, "  " + upper + " \n", "\xc2\xa0" + id + "\xe3\x80\x80"}) {
    const auto r = hide(key, "regtest", "ideas", given);
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes b = output_bytes(r);
    // Fixed offsets are read from the raw bytes: the kind at byte 3 and the hidden post's ID at
    // bytes 12 to 43. If encoder and decoder changed together, decoding alone would still pass,
    // but these checks would fail.
    ASSERT_EQ(b.size(), 140u);
    EXPECT_EQ(b[3], 3);  // hide
    EXPECT_EQ(hex_encode(ByteView(b).subspan(12, 32)), id);
    const RoomMessage m = decode(b);
    EXPECT_EQ(m.channel, Channel::Ideas);
    EXPECT_EQ(r.err, "network: regtest\nchannel: ideas\nhides:   " + id + "\nmessage: " + hex_encode(post_id(m)) + "\n");
    EXPECT_TRUE(check_room_message(b, Network::Regtest, Channel::Dev, now_seconds(), std::nullopt).has_value());
  }
}

TEST(TeamSignCommand, SameSecondSameMessage) {
  TempDir dir;
  const std::string key = dir.file("team.key");
  ASSERT_EQ(make_regtest_key(key).status, 0);
  // Ed25519 is deterministic, so only the signed time can tell two runs apart.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const auto a = sign(key, "regtest", "requests", "same");
    const auto b = sign(key, "regtest", "requests", "same");
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(b.status, 0);
    if (decode(output_bytes(a)).issued != decode(output_bytes(b)).issued) continue;
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.err, b.err);
    return;
  }
  FAIL() << "five pairs of runs each straddled a second";
}

TEST(TeamSignCommand, FailuresInOrder) {
  TempDir dir;
  const std::string good = dir.file("good.key");
  ASSERT_EQ(make_regtest_key(good).status, 0);
  const std::string missing = dir.file("missing.key");
  const std::string nonhex = dir.file("nonhex.key");
  // Each file has one fault of its own. This one has an even number of characters, so its first
  // letter is at fault and not its length.
  write_file(nonhex, "this is not a key, it is a sentence of some length\n");
  const std::string odd = dir.file("odd.key");
  write_file(odd, std::string(63, 'a') + "\n");
  const std::string shorter = dir.file("short.key");
  // 62 and 66 digits are good hex for 31 and 33 bytes, so these files get past the decoder and are
  // refused for their length.
  write_file(shorter, std::string(62, 'a') + "\n");
  const std::string longer = dir.file("long.key");
  write_file(longer, std::string(66, 'a') + "\n");
  const std::string not_utf8 = dir.file("latin1.key");
  // The byte e9 opens a three-byte UTF-8 sequence, but a line feed follows it, so the file isn't
  // valid UTF-8.
  write_file(not_utf8, std::string(64, 'a') + "\xe9\n");

  // Rows named "first" or "before" leave later faults in place to fix the order of checks. For
  // team-sign that is text, network, channel, key file; for team-hide the post ID comes before
  // everything else given wrongly there. Limits are passed by one: 21 line breaks for 20, 501
  // characters for 500. The IDs with a bad digit are 64 characters long once trimmed, so the
  // odd-length message can't get in first, and the position counts from 0 in the trimmed text.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"text first: only spaces, missing key file",
       {"team-sign", "--key", missing, "--network", "nonet", "--channel", "nochannel", "--text", "   "},
       err_line("write something first")},
      {"text first: too many lines",
       {"team-sign", "--key", missing, "--network", "regtest", "--channel", "dev", "--text",
        "a" + std::string(21, '\n') + "b"},
       err_line("posts can have at most 20 line breaks")},
      {"text first: too long",
       {"team-sign", "--key", missing, "--network", "regtest", "--channel", "dev", "--text", std::string(501, 'x')},
       err_line("posts can be at most 500 characters")},
      {"network before channel",
       {"team-sign", "--key", missing, "--network", "Regtest", "--channel", "Dev", "--text", "hi"},
       err_line("unknown network `Regtest`")},
      {"channel before the key file",
       {"team-sign", "--key", missing, "--network", "regtest", "--channel", "Dev", "--text", "hi"},
       err_line("unknown channel `Dev` (dev, general, ideas, requests)")},
      {"missing key file",
       {"team-sign", "--key", missing, "--network", "regtest", "--channel", "dev", "--text", "hi"},
       err_caused("reading " + missing, "No such file or directory (os error 2)")},
      {"key file not UTF-8",
       {"team-sign", "--key", not_utf8, "--network", "regtest", "--channel", "dev", "--text", "hi"},
       err_caused("reading " + not_utf8, "stream did not contain valid UTF-8")},
      {"non-hex key file",
       {"team-sign", "--key", nonhex, "--network", "regtest", "--channel", "dev", "--text", "hi"},
       err_caused(nonhex + " isn't a key file", "Invalid character 't' at position 0")},
      {"odd key file",
       {"team-sign", "--key", odd, "--network", "regtest", "--channel", "dev", "--text", "hi"},
       err_caused(odd + " isn't a key file", "Odd number of digits")},
      {"short key",
       {"team-sign", "--key", shorter, "--network", "regtest", "--channel", "dev", "--text", "hi"},
       err_line(shorter + " isn't a team key file")},
      {"long key",
       {"team-hide", "--key", longer, "--network", "regtest", "--channel", "dev", "--post", std::string(64, '0')},
       err_line(longer + " isn't a team key file")},
      {"post id first: odd",
       {"team-hide", "--key", missing, "--network", "nonet", "--channel", "x", "--post", std::string(63, 'a')},
       err_line("Odd number of digits")},
      {"post id: bad digit at position 4",
       {"team-hide", "--key", missing, "--network", "nonet", "--channel", "x", "--post",
        "abcdg" + std::string(59, 'a')},
       err_line("Invalid character 'g' at position 4")},
      {"post id: position counted in the trimmed text",
       {"team-hide", "--key", missing, "--network", "nonet", "--channel", "x", "--post",
        "   ab g" + std::string(60, 'a') + "  "},
       err_line("Invalid character ' ' at position 2")},
      {"post id: 62 digits",
       {"team-hide", "--key", missing, "--network", "nonet", "--channel", "x", "--post", std::string(62, 'a')},
       err_line("a post ID is 64 hex characters")},
      {"post id: 66 digits",
       {"team-hide", "--key", missing, "--network", "nonet", "--channel", "x", "--post", std::string(66, 'a')},
       err_line("a post ID is 64 hex characters")},
      {"hide: unknown channel",
       {"team-hide", "--key", good, "--network", "regtest", "--channel", "news", "--post", std::string(64, 'a')},
       err_line("unknown channel `news` (dev, general, ideas, requests)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run_tool(c.args);
    EXPECT_EQ(r.status, 1);
    // Standard output must stay empty on every failure, so a caller that reads it never takes an
    // error for a message.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace qnmk
