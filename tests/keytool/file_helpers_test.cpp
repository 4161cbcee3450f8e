#include "file_helpers.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>

#include "keytool/fixtures.hpp"
#include "keytool/tool_runner.hpp"
#include "qnmk/wallet_core/keys.hpp"
#include "qnmk/wallet_core/private_file.hpp"
#include "support/default_acl.hpp"

namespace qnmk::keytool {
namespace {

using test::file_mode;
using test::read_file;
using test::TempDir;
using test::UmaskZero;
using test::write_file;

const std::string kNoSuchFile = "No such file or directory (os error 2)";
const std::string kHex = "e91671c46231f833a6406ccbea0e3e392c76c167bac1cb013f6f1013980455c2";

TEST(WriteNewFile, WritesSecretFilesPrivately) {
  TempDir dir;
  UmaskZero open_umask;  // even a umask that lets everyone read changes nothing
  std::array<std::uint8_t, 32> b{};
  b[0] = 1;
  const std::string path = dir.file("k.secret");
  ASSERT_TRUE(write_secret_file(path, SecpSecret(b)).has_value());
  EXPECT_EQ(read_file(path), "01" + std::string(62, '0') + "\n");
  EXPECT_EQ(read_file(path).size(), 65u);
  EXPECT_EQ(file_mode(path), 0600);

  ASSERT_TRUE(write_new_file(dir.file("t"), "some text").has_value());
  EXPECT_EQ(read_file(dir.file("t")), "some text\n");
  EXPECT_EQ(file_mode(dir.file("t")), 0600);
}

TEST(WriteNewFile, DropsAclEntriesInheritedFromTheFolder) {
  TempDir dir;
  if (const std::string why = test::give_default_acl_naming_another_user(dir.path()); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::string path = dir.file("k.secret");
  ASSERT_TRUE(write_secret_file(path, *parse_secret_hex(kHex)).has_value());
  EXPECT_EQ(file_mode(path), 0600);
  EXPECT_EQ(only_user_can_open(path), true);  // the named user of the folder's default ACL is gone
  EXPECT_EQ(read_access_list(path)->entries.size(), 1u);
}

TEST(WriteNewFile, NeverOverwrites) {
  TempDir dir;
  const std::string path = dir.file("k");
  for (const std::string& before : {std::string("old contents\n"), std::string()}) {
    write_file(path, before, 0644);
    auto r = write_secret_file(path, *parse_secret_hex(kHex));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error(path + " already exists; refusing to overwrite a key"));
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(file_mode(path), 0644);
    ::unlink(path.c_str());
  }
  // A dangling symbolic link is refused too, and its target is not created.
  const std::string link = dir.file("link");
  ASSERT_EQ(::symlink(dir.file("target").c_str(), link.c_str()), 0);
  auto r = write_new_file(link, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), link + " already exists; refusing to overwrite a key");
  EXPECT_EQ(file_mode(dir.file("target")), -1);
}

TEST(WriteNewFile, MissingFolderIsACreatingError) {
  TempDir dir;
  const std::string path = dir.file("no/such/k");
  auto r = write_new_file(path, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error("creating " + path, {kNoSuchFile}));
  EXPECT_EQ(r.error().report(), "Error: creating " + path + "\n\nCaused by:\n    " + kNoSuchFile + "\n");
}

TEST(ReadFileCapped, LimitAndUtf8) {
  TempDir dir;
  const std::string full = dir.file("full"), over = dir.file("over"), bad = dir.file("bad"), cut = dir.file("cut");
  write_file(full, std::string(255, 'a') + "\n");
  write_file(over, std::string(257, 'a'));
  write_file(bad, std::string(100, 'a') + "\xff" + std::string(155, 'a'));
  // 256 ASCII bytes, then a two-byte character cut at the 257th byte: the
  // UTF-8 test comes before the size test.
  write_file(cut, std::string(256, 'a') + "\xc3\xa9");

  auto ok = read_file_capped(full, 256);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->view(), std::string(255, 'a') + "\n");
  EXPECT_EQ(ok->capacity(), 257u);  // reserved up front, never grown

  EXPECT_EQ(read_file_capped(over, 256).error(), Error(over + " is too large"));
  EXPECT_EQ(read_file_capped(bad, 256).error(), Error("reading " + bad, {"stream did not contain valid UTF-8"}));
  EXPECT_EQ(read_file_capped(cut, 256).error(), Error("reading " + cut, {"stream did not contain valid UTF-8"}));
  EXPECT_TRUE(read_file_capped(cut, 258).has_value());
  EXPECT_EQ(read_file_capped(dir.file("missing"), 256).error(), Error("opening " + dir.file("missing"), {kNoSuchFile}));
  EXPECT_EQ(read_file_capped(dir.path(), 256).error(),
            Error("reading " + dir.path(), {"Is a directory (os error 21)"}));
}

// The buffer is sized to the file, not to the cap: a small file under the
// coins file's 16 MiB cap costs a few bytes of buffer, not 16 MiB to fill
// and wipe.
TEST(ReadFileCapped, BufferFitsTheFile) {
  TempDir dir;
  const std::string small = dir.file("small"), empty = dir.file("empty"), big = dir.file("big");
  write_file(small, "[]\n");
  write_file(empty, "");
  write_file(big, std::string(100000, 'a'));
  for (const auto& [path, size] : {std::pair{small, 3u}, std::pair{big, 100000u}}) {
    auto r = read_file_capped(path, COINS_FILE_LIMIT);
    ASSERT_TRUE(r.has_value()) << path;
    EXPECT_EQ(r->size(), size);
    // One byte more than the file, to see its end; never the cap.
    EXPECT_EQ(r->capacity(), size + 1) << path;
  }
  // An empty file reads as a file of unknown size (kernel files show 0 too).
  auto none = read_file_capped(empty, COINS_FILE_LIMIT);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->size(), 0u);
  EXPECT_LT(none->capacity(), COINS_FILE_LIMIT / 1000);
  // At the cap the buffer is the cap and one byte, as before.
  auto over = read_file_capped(big, 1000);
  EXPECT_EQ(over.error(), Error(big + " is too large"));
}

// Files whose size says nothing of their contents: a kernel file that shows
// size 0, and a pipe. They are read to their end all the same, and the cap
// still bounds what is read from a pipe that never ends.
TEST(ReadFileCapped, FilesOfUnknownSize) {
  const std::string want = read_file("/proc/version");
  ASSERT_FALSE(want.empty());
  auto proc = read_file_capped("/proc/version", COINS_FILE_LIMIT);
  ASSERT_TRUE(proc.has_value()) << proc.error().report();
  EXPECT_EQ(proc->view(), want);

  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reader stops at the cap while the writer may still be writing.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);
  const auto through_fifo = [&](std::size_t bytes, std::uint64_t limit) {
    std::thread writer([&] {
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd < 0) return;
      const std::string chunk(4096, 'p');
      for (std::size_t done = 0; done < bytes;) {
        const std::size_t n = std::min(chunk.size(), bytes - done);
        if (::write(fd, chunk.data(), n) <= 0) break;
        done += n;
      }
      ::close(fd);
    });
    auto r = read_file_capped(fifo, limit);
    writer.join();
    return r;
  };
  for (const std::size_t bytes : {std::size_t{0}, std::size_t{10}, std::size_t{70000}, std::size_t{300000}}) {
    auto r = through_fifo(bytes, 300000);
    ASSERT_TRUE(r.has_value()) << bytes << ": " << r.error().report();
    EXPECT_EQ(r->view(), std::string(bytes, 'p'));
    EXPECT_LE(r->capacity(), 300001u);
  }
  // A pipe that goes on past the cap: the first limit + 1 bytes are read and
  // the rest is left.
  auto over = through_fifo(5000000, 200000);
  EXPECT_EQ(over.error(), Error(fifo + " is too large"));
  ::sigaction(SIGPIPE, &old, nullptr);
}

TEST(ReadSecretKeyFile, AcceptsAndRefuses) {
  TempDir dir;
  const SecpSecret want = *parse_secret_hex(kHex);
  std::string upper = kHex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  int i = 0;
  for (const std::string& content : {kHex + "\n", kHex + "\r\n", upper, "  " + kHex + "\t\n\n"}) {
    const std::string path = dir.file("good" + std::to_string(i++));
    write_file(path, content);
    auto r = read_secret_key_file(path);
    ASSERT_TRUE(r.has_value()) << content;
    EXPECT_EQ(*r, want);
  }
  for (const std::string& content : {kHex.substr(1) + "\n", std::string(64, 'z') + "\n", "0x" + kHex, std::string(),
                                     std::string(64, '0') + "\n"}) {
    const std::string path = dir.file("bad" + std::to_string(i++));
    write_file(path, content);
    EXPECT_EQ(read_secret_key_file(path).error(),
              Error(path + " doesn't hold a key (64 hex digits, as `qnmk-keytool new-key` writes)"))
        << content;
  }
  const std::string big = dir.file("big");
  write_file(big, kHex + std::string(200, ' ') + "\n");  // 265 bytes
  EXPECT_EQ(read_secret_key_file(big).error(), Error(big + " is too large"));
  EXPECT_EQ(read_secret_key_file(dir.file("none")).error(), Error("opening " + dir.file("none"), {kNoSuchFile}));

  // What write_secret_file writes, read_secret_key_file reads back.
  ASSERT_TRUE(write_secret_file(dir.file("round"), want).has_value());
  EXPECT_EQ(read_secret_key_file(dir.file("round")), want);
}

TEST(ParseNetworkArg, ExactNames) {
  EXPECT_EQ(parse_network_arg("mainnet"), Network::Mainnet);
  EXPECT_EQ(parse_network_arg("testnet"), Network::Testnet);
  EXPECT_EQ(parse_network_arg("regtest"), Network::Regtest);
  for (std::string bad : {"Mainnet", "mainnet ", "", "x"}) {
    EXPECT_EQ(parse_network_arg(bad).error(), Error("unknown network `" + bad + "`"));
  }
}

TEST(CommandErrors, Sentences) {
  const Error inner("inner", {"deeper"});
  EXPECT_EQ(opening_context("p", inner), Error("opening p", {"inner", "deeper"}));
  EXPECT_EQ(reading_capped_context("p", inner), Error("reading p", {"inner", "deeper"}));
  EXPECT_EQ(reading_context("p", inner), Error("reading p", {"inner", "deeper"}));
  EXPECT_EQ(creating_context("p", inner), Error("creating p", {"inner", "deeper"}));
  EXPECT_EQ(encrypting_context("p", inner), Error("encrypting p", {"inner", "deeper"}));
  EXPECT_EQ(not_team_key_file_error("p").text(), "p isn't a team key file");
  EXPECT_EQ(signing_record_error("boom").text(), "signing the record: boom");
  EXPECT_EQ(path_error("p", "boom").text(), "p: boom");
  EXPECT_EQ(reward_address_error("boom").text(), "--reward-address: boom");
  EXPECT_EQ(needed_error<std::string>(std::nullopt, "--node-key").error(), Error("--node-key is needed"));
  EXPECT_EQ(needed_error<std::string>(std::string("v"), "--node-key"), "v");
  // A path that is not UTF-8 is shown with the replacement character.
  EXPECT_EQ(already_exists_error("a\xff" "b").text(), "a\xef\xbf\xbd" "b already exists; refusing to overwrite a key");
}

}  // namespace
}  // namespace qnmk::keytool
