// announce-key new and announce-sign, run as the real binary.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "announce.hpp"
#include "keytool/tool_runner.hpp"
#include "qnmk/common/hex.hpp"
#include "qnmk/wallet_core/announcement.hpp"

namespace qnmk {
namespace {

using test::read_file;
using test::run_tool;
using test::TempDir;
using test::ToolResult;

// An announcement key whose public key is published in RFC 8032 (TEST 1).
constexpr const char* kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// This is the Ed25519 public key that follows from kSeed, so the two constants change together.
// Tests that put kSeed in a file expect these 64 digits in the tool's output and verify signatures
// under them.
constexpr const char* kPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// The mode is set a second time with chmod because the mode given when a file is created is cut by
// the umask: 0644 under umask 077 would come out as 0600, and the tests that wait for a warning
// would then see a user-only file. A failed ASSERT leaves only this helper, not the calling test.
void put_file(const std::string& path, const std::string& bytes, int mode) {
  test::write_file(path, bytes, mode);
  ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(mode)), 0);
}

// A command line for a valid testnet announcement that lives one day: 1700086400 - 1700000000 =
// 86400 seconds. After the command word, options and values alternate, which lets the `with`
// helper further down replace a value by finding its option.
std::vector<std::string> sign_args(const std::string& key, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"announce-sign", "--key",  key,           "--network", "testnet",
                                   "--id",          "7",      "--level",     "info",      "--text",
                                   "Please update", "--issued", "1700000000", "--expires", "1700086400"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// The whole of standard error for a testnet signing run without a warning. The network is fixed in
// the text, so the regtest test spells out its own line.
std::string public_key_line(const std::string& hex) {
  return "public key: " + hex + " (the app must have this one for testnet)\n";
}

// The JSON line's signature checks out under `public_hex` over the payload
// of the announcement the line describes.
void expect_signed_by(const std::string& json_line, const std::string& public_hex) {
  // The ASSERTs in this helper end the helper only; the calling test is marked failed and goes on.
  // This one also keeps back() off an empty string.
  ASSERT_FALSE(json_line.empty());
  ASSERT_EQ(json_line.back(), '\n');
  const auto j = nlohmann::ordered_json::parse(json_line);
  // The announcement is rebuilt from the printed fields, not from the arguments the test passed. A
  // line that shows one text but was signed over another therefore fails the check below.
  // min_version is absent from the JSON when it was not given, so it maps to nullopt and not to an
  // empty string.
  Announcement a{
      .network = j["network"].get<std::string>(),
      .id = j["id"].get<std::uint64_t>(),
      .level = *level_from_name(j["level"].get<std::string>()),
      .text = j["text"].get<std::string>(),
      .issued = j["issued"].get<std::uint64_t>(),
      .expires = j["expires"].get<std::uint64_t>(),
      .min_version = j.contains("min_version") ? std::optional<std::string>(j["min_version"].get<std::string>())
                                               : std::nullopt,
  };
  auto payload = announcement_payload(a);
  ASSERT_TRUE(payload);
  const auto sig = hex_decode(j["signature"].get<std::string>());
  const auto pk = hex_decode(public_hex);
  ASSERT_TRUE(sig && pk);
  // The libsodium call below takes bare pointers for the signature and the key and reads 64 and 32
  // bytes from them, whatever the vectors hold. Both lengths must be settled before it runs.
  ASSERT_EQ(sig->size(), 64u);
  ASSERT_EQ(pk->size(), 32u);
  // sodium_init returns 0 the first time and 1 once the library is already set up, so the check is
  // for "not negative". That makes it fine to call this helper many times in one process.
  ASSERT_GE(sodium_init(), 0);
  EXPECT_EQ(crypto_sign_ed25519_verify_detached(sig->data(), payload->data(), payload->size(), pk->data()), 0);
}

TEST(AnnounceKeyNew, WritesAUserOnlyKeyThatAnnounceSignAccepts) {
  TempDir dir;
  const std::string key = dir.file("announce.key");
  const ToolResult made = run_tool({"announce-key", "new", "--out", key});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err, "");
  // The length is checked first so that the substr below cuts 64 real digits. The parts are the 13
  // characters of "public key: " with its line feed, the 64 digits and the second line.
  ASSERT_EQ(made.out.size(), std::string("public key: \n").size() + 64 + ("secret written to " + key + "\n").size());
  // "public key: " is 12 characters long, so the digits start at index 12. The next check rebuilds
  // the full output around them, which fixes the wording; that the digits are the right key is
  // shown later from the seed.
  const std::string public_hex = made.out.substr(12, 64);
  EXPECT_EQ(made.out, "public key: " + public_hex + "\nsecret written to " + key + "\n");

  // The file: mode 0600, the seed as 64 lower-case hex digits and a line feed,
  // and that seed gives the printed public key.
  EXPECT_EQ(test::file_mode(key), 0600);
  const std::string content = read_file(key);
  // Both back() and the cut at 64 need this size, so it is an ASSERT.
  ASSERT_EQ(content.size(), 65u);
  EXPECT_EQ(content.back(), '\n');
  // Index 64 is the line feed. Finding the first other character there means positions 0 to 63 are
  // all lower-case hex digits.
  EXPECT_EQ(content.find_first_not_of("0123456789abcdef"), 64u);
  const auto seed = hex_decode(content.substr(0, 64));
  ASSERT_TRUE(seed);
  ASSERT_GE(sodium_init(), 0);
  unsigned char pk[32], sk[64];
  // Ed25519 derives the key pair from the 32-byte seed alone, so the seed in the file must lead
  // back to the printed public key. The 64-byte secret key is filled in because the call needs a
  // place for it.
  crypto_sign_ed25519_seed_keypair(pk, sk, seed->data());
  EXPECT_EQ(hex_encode(pk), public_hex);

  // The file made by the first command goes straight into the second, which proves that the two
  // agree on the file's format.
  const ToolResult signed_ = run_tool(sign_args(key));
  ASSERT_EQ(signed_.status, 0) << signed_.err;
  EXPECT_EQ(signed_.err, public_key_line(public_hex));  // no warning
  expect_signed_by(signed_.out, public_hex);
  // The comparison stops before the signature, which differs from run to run because the key is
  // random. Everything ahead of it is fixed by sign_args, including the order of the fields.
  EXPECT_EQ(signed_.out.substr(0, signed_.out.find(",\"signature\"")),
            "{\"network\":\"testnet\",\"id\":7,\"level\":\"info\",\"text\":\"Please update\","
            "\"issued\":1700000000,\"expires\":1700086400");

  // A copy that others can read still signs, after the warning, with the
  // same key: the same line, as signing is deterministic.
  const std::string shared = dir.file("shared.key");
  put_file(shared, content, 0644);
  const ToolResult warned = run_tool(sign_args(shared));
  ASSERT_EQ(warned.status, 0) << warned.err;
  EXPECT_EQ(warned.err, "warning: " + shared +
                            " can be opened by other accounts on this computer; keep the key in a user-only file\n" +
                            public_key_line(public_hex));
  EXPECT_EQ(warned.out, signed_.out);

  // Two keys made in turn differ.
  const ToolResult other = run_tool({"announce-key", "new", "--out", dir.file("other.key")});
  ASSERT_EQ(other.status, 0);
  EXPECT_NE(other.out.substr(12, 64), public_hex);
}

// A key that was overwritten could not be recovered, so the second run must fail with status 1 and
// leave both the bytes and the mode as they were.
TEST(AnnounceKeyNew, RefusesAnExistingPathAndLeavesIt) {
  TempDir dir;
  const std::string key = dir.file("announce.key");
  ASSERT_EQ(run_tool({"announce-key", "new", "--out", key}).status, 0);
  const std::string before = read_file(key);
  const ToolResult again = run_tool({"announce-key", "new", "--out", key});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "Error: " + key + " already exists; refusing to overwrite a key\n");
  EXPECT_EQ(read_file(key), before);
  EXPECT_EQ(test::file_mode(key), 0600);

  // The folder "missing" is not made by the test, so creating a file in it fails with ENOENT. The
  // error names the path first and gives the system's reason under "Caused by".
  const std::string nowhere = dir.file("missing/announce.key");
  const ToolResult no_folder = run_tool({"announce-key", "new", "--out", nowhere});
  EXPECT_EQ(no_folder.status, 1);
  EXPECT_EQ(no_folder.out, "");
  EXPECT_EQ(no_folder.err, "Error: creating " + nowhere + "\n\nCaused by:\n    No such file or directory (os error 2)\n");
}

// Unlike the test with a random key, this one signs with the fixed seed, so the public key in the
// output and the one used for verifying are both known beforehand.
TEST(AnnounceSign, KeyOthersCanOpenWarnsAndStillSigns) {
  TempDir dir;
  const std::string key = dir.file("shared.key");
  put_file(key, std::string(kSeed) + "\n", 0644);
  const ToolResult r = run_tool(sign_args(key));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "warning: " + key +
                       " can be opened by other accounts on this computer; keep the key in a user-only file\n" +
                       public_key_line(kPublic));
  expect_signed_by(r.out, kPublic);

  // The same announcement from a user-only copy: no warning, the same line.
  const std::string private_key = dir.file("private.key");
  put_file(private_key, std::string(kSeed) + "\n", 0600);
  const ToolResult quiet = run_tool(sign_args(private_key));
  ASSERT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, public_key_line(kPublic));
  EXPECT_EQ(quiet.out, r.out);
}

TEST(AnnounceSign, KeyFileTexts) {
  TempDir dir;
  const std::string digits64 = kSeed;
  struct Case {
    const char* what;
    std::string content;
    std::string cause;  // empty: accepted
  };
  // The first row has 64 + 300 = 364 bytes, more than the tool reads, and is still accepted
  // because the cut falls among spaces that are trimmed anyway. An odd count of digits has its own
  // message: 65 gives "Odd number of digits", while 62, 66 and none give "Invalid string length".
  // The rows with a bad character keep 64 characters, so only that character can be at fault.
  const std::vector<Case> cases = {
      {"64 digits and 300 spaces", digits64 + std::string(300, ' '), ""},
      {"upper case, CR LF", "  " + std::string("9D61B19DEFFD5A60BA844AF492EC2CC44449C5697B326919703BAC031CAE7F60") + "\r\n",
       ""},
      {"65 digits", digits64 + "0\n", "Odd number of digits"},
      {"66 digits", digits64 + "00\n", "Invalid string length"},
      {"62 digits", digits64.substr(0, 62), "Invalid string length"},
      {"empty", "", "Invalid string length"},
      {"a letter past f", digits64.substr(0, 63) + "g", "Invalid character 'g' at position 63"},
      {"inner space", digits64.substr(0, 10) + " " + digits64.substr(11), "Invalid character ' ' at position 10"},
      // The position counts from the start of the trimmed text.
      {"leading white space", " \t\n" + digits64.substr(0, 5) + "x" + digits64.substr(6) + "\n",
       "Invalid character 'x' at position 5"},
  };
  // Each case gets its own file, k0, k1 and so on, so no case sees what an earlier one left.
  int n = 0;
  for (const auto& c : cases) {
    const std::string key = dir.file("k" + std::to_string(n++));
    put_file(key, c.content, 0600);
    const ToolResult r = run_tool(sign_args(key));
    if (c.cause.empty()) {
      EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
      EXPECT_EQ(r.err, public_key_line(kPublic)) << c.what;
      expect_signed_by(r.out, kPublic);
    } else {
      EXPECT_EQ(r.status, 1) << c.what;
      EXPECT_EQ(r.out, "") << c.what;
      EXPECT_EQ(r.err, "Error: " + key + " is not an announcement key\n\nCaused by:\n    " + c.cause + "\n") << c.what;
    }
  }

  // Only the first 256 bytes are read: a cut character there is not UTF-8.
  const std::string cut = dir.file("cut");
  // 64 digits and 191 spaces fill indexes 0 to 254. The two-byte character then starts at index
  // 255, the last byte read, and its second byte falls outside. One space fewer and the character
  // would be whole.
  put_file(cut, digits64 + std::string(191, ' ') + "\u00e9", 0600);
  const ToolResult r = run_tool(sign_args(cut));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: reading " + cut + "\n\nCaused by:\n    stream did not contain valid UTF-8\n");

  // A missing file gives two messages: the check of who can open it fails first and only warns,
  // then opening it fails and ends the run.
  const std::string missing = dir.file("missing");
  const ToolResult m = run_tool(sign_args(missing));
  EXPECT_EQ(m.status, 1);
  EXPECT_EQ(m.out, "");
  EXPECT_EQ(m.err, "warning: couldn't check who can open " + missing +
                       " (No such file or directory (os error 2))\n"
                       "Error: opening " + missing + "\n\nCaused by:\n    No such file or directory (os error 2)\n");
}

// The key path does not exist in any of these cases. Had the tool looked at it, its "couldn't
// check" warning would stand in standard error and the exact comparison at the end would fail.
TEST(AnnounceSign, AnnouncementIsCheckedBeforeTheKeyFile) {
  TempDir dir;
  const std::string missing = dir.file("missing.key");  // never looked at: no warning either
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Starts from the valid command line and changes only the named options. An option already there
  // gets the new value in place, as a second copy would be a usage error; one that is not there,
  // such as --min-version, is added at the end.
  auto with = [&](std::vector<std::pair<std::string, std::string>> changes) {
    std::vector<std::string> args = sign_args(missing);
    for (const auto& [option, value] : changes) {
      bool found = false;
      // The bound i + 1 < size keeps args[i + 1] inside the vector when the last element is
      // compared.
      for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == option) {
          args[i + 1] = value;
          found = true;
        }
      }
      if (!found) {
        args.push_back(option);
        args.push_back(value);
      }
    }
    return args;
  };
  // 180 days are 15552000 seconds, so with issued at 1700000000 the last allowed expiry is
  // 1715552000; the row uses one second more. Rows that change two options need both: critical
  // without a min_version would stop at the earlier message about the missing version.
  const std::vector<Case> cases = {
      {with({{"--level", "Info"}}), "--level must be info, important or critical, not `Info`"},
      {with({{"--level", "warning"}}), "--level must be info, important or critical, not `warning`"},
      {with({{"--level", "important"}}), "important and critical announcements need a min_version"},
      {with({{"--level", "critical"}, {"--min-version", "1.2"}}), "min_version must look like 1.2.3"},
      {with({{"--network", "Testnet"}}), "unknown network `Testnet`"},
      {with({{"--id", "0"}}), "the id must be 1 or more"},
      {with({{"--expires", "1715552001"}}), "an announcement must expire after it is issued, and within 180 days"},
      {with({{"--text", "see www.example"}}), "the text looks like it holds a link"},
      {with({{"--text", "send to 1.2.3.4"}}), "the text has something shaped like a web or IP address (name.tld, 1.2.3.4)"},
      // The level is checked before the announcement's fields.
      {with({{"--level", "urgent"}, {"--network", "nonet"}}),
       "--level must be info, important or critical, not `urgent`"},
  };
  for (const auto& c : cases) {
    const ToolResult r = run_tool(c.args);
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + c.error + "\n");
  }
}

TEST(AnnounceSign, IssuedDefaultsToTheCurrentSecond) {
  TempDir dir;
  const std::string key = dir.file("announce.key");
  put_file(key, std::string(kSeed) + "\n", 0600);
  // The clock is read before and after the run, and the issued time must lie between the two.
  // Comparing with a single reading would fail whenever a second ticks over during the run.
  const std::uint64_t before = static_cast<std::uint64_t>(std::time(nullptr));
  const ToolResult r = run_tool({"announce-sign", "--key", key, "--network", "regtest", "--id", "1", "--level",
                                 "critical", "--min-version", "0.9.0", "--text", "Say \"hi\" \u00e9",
                                 "--expires", std::to_string(before + 3600)});
  const std::uint64_t after = static_cast<std::uint64_t>(std::time(nullptr));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "public key: " + std::string(kPublic) + " (the app must have this one for regtest)\n");
  expect_signed_by(r.out, kPublic);
  const auto j = nlohmann::ordered_json::parse(r.out);
  EXPECT_GE(j["issued"].get<std::uint64_t>(), before);
  EXPECT_LE(j["issued"].get<std::uint64_t>(), after);
  // Quotes in the text are escaped in the JSON, while the accented letter is written as its own
  // UTF-8 bytes and not as an escape sequence.
  EXPECT_NE(r.out.find("\"text\":\"Say \\\"hi\\\" \u00e9\",\"issued\""), std::string::npos);
  // min_version comes right before the signature, after the times.
  EXPECT_NE(r.out.find("\"min_version\":\"0.9.0\",\"signature\""), std::string::npos);

  // More than 180 days after now.
  const ToolResult late = run_tool({"announce-sign", "--key", key, "--network", "regtest", "--id", "1", "--level",
                                    "info", "--text", "Hello", "--expires", std::to_string(after + 15552000 + 60)});
  EXPECT_EQ(late.status, 1);
  EXPECT_EQ(late.err, "Error: an announcement must expire after it is issued, and within 180 days\n");
}

// The handlers called in the test's own process, with a scripted random
// source or clock, for the failures a working machine never shows.
struct Captured {
  Result<void> result;
  std::string out;
  std::string err;
};

// Runs a handler in this process and returns its result with everything it printed. Both captures
// are ended before returning, so messages from later assertions reach the real streams. GoogleTest
// allows one capture per stream at a time, so calls to this must not be nested.
template <typename F>
Captured capture(F&& run) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Result<void> result = run();
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  return Captured{std::move(result), std::move(out), std::move(err)};
}

// A random source that hands out one fixed seed. The lambda owns a copy of the bytes but only
// points at the counter, so `calls` must outlive it.
RandomSource scripted_seed(std::string_view seed_hex, std::size_t* calls) {
  const auto seed = hex_decode(seed_hex);
  return [bytes = *seed, calls](std::span<std::uint8_t> out) -> std::expected<void, OsError> {
    ++*calls;
    // A request for any other length fails instead of being filled in part or overrun. The call is
    // counted all the same.
    if (out.size() != bytes.size()) return std::unexpected(OsError{EINVAL});
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return {};
  };
}

TEST(AnnounceKeyNew, RandomSourceFailureWritesNothing) {
  TempDir dir;
  const std::string key = dir.file("announce.key");
  const Captured c = capture([&] {
    return keytool::announce_key_new_with(
        keytool::announce_key::New{key},
        [](std::span<std::uint8_t>) -> std::expected<void, OsError> { return std::unexpected(OsError{EIO}); });
  });
  ASSERT_FALSE(c.result);
  // The expected reason is taken from OsError itself, so the test depends on how the causes are
  // laid out and not on the system's wording for EIO.
  EXPECT_EQ(c.result.error().report(),
            "Error: the OS random source failed\n\nCaused by:\n    " + OsError{EIO}.text() + "\n");
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.err, "");
  EXPECT_EQ(test::file_mode(key), -1);  // the source is read before the file is made
}

TEST(AnnounceKeyNew, WritesTheSeedOfTheRandomSource) {
  TempDir dir;
  const std::string key = dir.file("announce.key");
  std::size_t calls = 0;
  const Captured c = capture(
      [&] { return keytool::announce_key_new_with(keytool::announce_key::New{key}, scripted_seed(kSeed, &calls)); });
  ASSERT_TRUE(c.result) << c.result.error().report();
  // One read must serve both outputs: with a second one, the printed public key and the saved seed
  // could belong to different keys.
  EXPECT_EQ(calls, 1u);
  // The published public key of that seed, and the seed as the file's text.
  EXPECT_EQ(c.out, "public key: " + std::string(kPublic) + "\nsecret written to " + key + "\n");
  EXPECT_EQ(c.err, "");
  EXPECT_EQ(read_file(key), std::string(kSeed) + "\n");
  EXPECT_EQ(test::file_mode(key), 0600);
}

TEST(AnnounceSign, ClockBefore1970FailsBeforeTheKeyFileIsTouched) {
  TempDir dir;
  const std::string missing = dir.file("missing.key");  // a privacy warning would show it was looked at
  // With issued left empty the handler has to ask the clock, which is the step made to fail here.
  keytool::AnnounceSign opts{.key = missing, .network = "testnet", .id = 7, .level = "info",
                             .text = "Please update", .issued = std::nullopt, .expires = 1700086400,
                             .min_version = std::nullopt};
  std::size_t reads = 0;
  // The clock counts its calls in `reads`, so the runs below can show whether it was asked as well
  // as what came of it.
  const keytool::UnixClock before_1970 = [&reads]() -> std::expected<std::uint64_t, ClockError> {
    ++reads;
    return std::unexpected(ClockError{5});
  };

  const Captured c = capture([&] { return keytool::announce_sign_with(opts, before_1970); });
  ASSERT_FALSE(c.result);
  EXPECT_EQ(c.result.error().report(),
            "Error: the clock is before 1970\n\nCaused by:\n    " + ClockError{5}.text() + "\n");
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.err, "");
  EXPECT_EQ(reads, 1u);

  // The level comes first: a bad one is reported without reading the clock.
  keytool::AnnounceSign bad_level = opts;
  bad_level.level = "urgent";
  const Captured l = capture([&] { return keytool::announce_sign_with(bad_level, before_1970); });
  ASSERT_FALSE(l.result);
  EXPECT_EQ(l.result.error().report(), "Error: --level must be info, important or critical, not `urgent`\n");
  // Still 1, from the first run: the bad level ended this one before the clock.
  EXPECT_EQ(reads, 1u);

  // With --issued the clock is not read at all.
  keytool::AnnounceSign given = opts;
  given.issued = 1700000000;
  const std::string key = dir.file("announce.key");
  put_file(key, std::string(kSeed) + "\n", 0600);
  // This run is meant to get as far as signing, so it needs a key file that exists.
  given.key = key;
  const Captured g = capture([&] { return keytool::announce_sign_with(given, before_1970); });
  ASSERT_TRUE(g.result) << g.result.error().report();
  EXPECT_EQ(reads, 1u);
  EXPECT_EQ(g.err, public_key_line(kPublic));
  expect_signed_by(g.out, kPublic);
}

// Both sides of the limit with a clock that stands still: 1700000000 + 15552000 = 1715552000 is
// accepted, and one second more is refused. The expiry is measured from the clock's time because
// issued is not given.
TEST(AnnounceSign, IssuedIsTheClockAndTheLifetimeCountsFromIt) {
  TempDir dir;
  const std::string key = dir.file("announce.key");
  put_file(key, std::string(kSeed) + "\n", 0600);
  const std::uint64_t now = 1700000000;
  const keytool::UnixClock fixed = [now]() -> std::expected<std::uint64_t, ClockError> { return now; };
  keytool::AnnounceSign opts{.key = key, .network = "testnet", .id = 7, .level = "info", .text = "Please update",
                             .issued = std::nullopt, .expires = now + 15552000, .min_version = std::nullopt};

  const Captured ok = capture([&] { return keytool::announce_sign_with(opts, fixed); });
  ASSERT_TRUE(ok.result) << ok.result.error().report();
  EXPECT_EQ(ok.err, public_key_line(kPublic));
  expect_signed_by(ok.out, kPublic);
  EXPECT_EQ(ok.out.substr(0, ok.out.find(",\"signature\"")),
            "{\"network\":\"testnet\",\"id\":7,\"level\":\"info\",\"text\":\"Please update\","
            "\"issued\":1700000000,\"expires\":1715552000");

  opts.expires = now + 15552001;
  const Captured late = capture([&] { return keytool::announce_sign_with(opts, fixed); });
  ASSERT_FALSE(late.result);
  EXPECT_EQ(late.result.error().report(),
            "Error: an announcement must expire after it is issued, and within 180 days\n");
  // Nothing is printed for a refused announcement, not even the public key line.
  EXPECT_EQ(late.out, "");
  EXPECT_EQ(late.err, "");
}

}  // namespace
}  // namespace qnmk
