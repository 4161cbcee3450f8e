/*
 * Checks how a seed becomes a BLS finality key, and how seed files and errors are handled.
 * Published EIP-2333 vectors first confirm the single blst steps, and the same steps then confirm
 * the whole derivation path. With that settled, the seed file tests use the derivation itself to
 * work out the key each file should give. Each file test writes into its own temporary folder, and
 * scalars are compared as big-endian hex.
 */
#include "qnmk/wallet_core/finality_key.hpp"

#include <blst.h>
#include <blst_aux.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qnmk/common/hex.hpp"
#include "qnmk/consensus/finality.hpp"
#include "qnmk/platform/os_error.hpp"
#include "support/temp_dir.hpp"

namespace qnmk {
namespace {

using Buf = std::vector<std::uint8_t>;

// value() throws on bad hex, which fails the test at once instead of going on with an empty seed.
Buf unhex(const std::string& text) { return hex_decode(text).value(); }

// blst keeps a scalar's bytes little-endian, while the vectors are written big-endian, so the
// bytes are turned round before encoding.
std::string be_hex(const blst_scalar& s) {
  std::uint8_t be[32];
  blst_bendian_from_scalar(be, &s);
  return hex_encode(be);
}

// ---- EIP-2333 --------------------------------------------------------------

struct Eip2333Vector {
  // The seed is decoded to bytes, but the two keys stay text and are compared with be_hex, so the
  // file must hold them exactly as hex_encode writes them.
  Buf seed;
  std::string master_hex, child_hex;
  std::uint32_t child_index;
};

std::vector<Eip2333Vector> load_eip2333() {
  std::ifstream in(std::string(QNMK_VECTOR_DIR) + "/eip2333.json");
  // A function that returns a value can't use ASSERT, so this only records the reason; parsing the
  // unopened stream then throws and ends the test.
  EXPECT_TRUE(in) << "missing eip2333.json";
  const auto doc = nlohmann::json::parse(in);
  std::vector<Eip2333Vector> out;
  for (const auto& v : doc["vectors"]) {
    out.push_back({unhex(v["seed"]), v["master_SK_hex"], v["child_SK_hex"], v["child_index"].get<std::uint32_t>()});
  }
  // Guards the loop in the test: with an empty list it would run no checks and still pass.
  EXPECT_EQ(out.size(), 4u);
  return out;
}

// The published vectors through the two blst calls the derivation makes,
// then the whole path through eip2333_finality_key.
TEST(Eip2333Test, PublishedVectorsAndThePath) {
  for (const Eip2333Vector& v : load_eip2333()) {
    SCOPED_TRACE(v.master_hex);
    blst_scalar master, child;
    blst_derive_master_eip2333(&master, v.seed.data(), v.seed.size());
    EXPECT_EQ(be_hex(master), v.master_hex);
    blst_derive_child_eip2333(&child, &master, v.child_index);
    EXPECT_EQ(be_hex(child), v.child_hex);

    // m/12381/coin/third/0/0, step by step.
    for (const std::uint32_t coin : {TEST_FINALITY_COIN, MAINNET_FINALITY_COIN}) {
      // Walks the path by hand from the master key. Each step derives from the result of the one
      // before, so k is replaced only after next has been written.
      blst_scalar k = master, next;
      for (const std::uint32_t index : {12381u, coin, 0u, 0u, 0u}) {
        blst_derive_child_eip2333(&next, &k, index);
        k = next;
      }
      const auto key = eip2333_finality_key(v.seed, coin, 0);
      ASSERT_TRUE(key.has_value());
      EXPECT_EQ(be_hex(key->scalar()), be_hex(k));
    }
    // The third index is the third step of the path.
    EXPECT_NE(be_hex(eip2333_finality_key(v.seed, 1, 1)->scalar()), be_hex(eip2333_finality_key(v.seed, 1, 0)->scalar()));
  }
  // The mainnet coin is the four ASCII letters read as one big-endian number, 0x514e4d4b. Changing
  // it would give every mainnet seed another key.
  EXPECT_EQ(MAINNET_FINALITY_COIN, std::uint32_t{'Q'} << 24 | std::uint32_t{'N'} << 16 | 'M' << 8 | 'K');
}

// blst would give the zero scalar (a key anyone can sign for) below 32
// bytes; the derivation refuses instead.
TEST(Eip2333Test, ShortSeedsGiveNoKey) {
  // 31 and 32 bytes lie on either side of the limit.
  const Buf seed31(31, 0x42), seed32(32, 0x42);
  EXPECT_FALSE(eip2333_finality_key(seed31, 1, 0).has_value());
  EXPECT_FALSE(eip2333_finality_key({}, 1, 0).has_value());
  const auto key = eip2333_finality_key(seed32, 1, 0);
  ASSERT_TRUE(key.has_value());
  EXPECT_NE(be_hex(key->scalar()), std::string(64, '0'));
  // The mask keeps the top two bits: 0x80 marks the compressed form and 0x40 infinity. The 0x20
  // bit, which tells the two possible y values apart, is left out as either is fine.
  EXPECT_EQ(finality_public_key(*key)[0] & 0xc0, 0x80);  // compressed, not infinity
}

TEST(FinalityKeyTest, PublicKeyAndSignatureAreTheBlsOperations) {
  const auto key = eip2333_finality_key(Buf(32, 7), 1, 0);
  ASSERT_TRUE(key.has_value());
  Hash32 msg{};
  msg.fill(0x31);
  EXPECT_EQ(finality_public_key(*key), bls_public_key(key->scalar()));
  // BLS signing uses no randomness, so two separate signatures over the same message can be
  // compared byte for byte.
  EXPECT_EQ(finality_sign(*key, msg), bls_sign(key->scalar(), msg));

  FinalitySecret copy = *key;
  // Wiping zeroes this copy alone; the original must keep its scalar, so copies can't share
  // storage.
  copy.wipe();
  EXPECT_EQ(be_hex(copy.scalar()), std::string(64, '0'));
  EXPECT_NE(be_hex(key->scalar()), std::string(64, '0'));
}

// ---- Seed files ------------------------------------------------------------

class SeedFileTest : public ::testing::Test {
 protected:
  // The temporary stream is flushed and closed at the end of its statement, so the content is on
  // disk before the path is returned. Binary mode keeps line ends and odd bytes as given.
  std::string write(const std::string& name, const std::string& content) {
    const std::string path = dir_.file(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // googletest builds a new fixture for each test, so each has its own folder, removed when the
  // fixture goes.
  const test::TempDir dir_;
};

const std::string kSeedHex = "0f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff0";

std::string upper(std::string s) {
  // The cast matters: toupper is undefined for negative values, which a plain char may hold.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST_F(SeedFileTest, Cases) {
  // Expected keys come straight from the decoded bytes, so the table tests only reading, trimming
  // and the choice of coin. The 66-digit seed is 33 bytes, all of which go into the key.
  const std::string key_hex = be_hex(eip2333_finality_key(unhex(kSeedHex), 1, 0)->scalar());
  const std::string key66_hex = be_hex(eip2333_finality_key(unhex(kSeedHex + "ab"), 1, 0)->scalar());
  const std::string mainnet_hex = be_hex(eip2333_finality_key(unhex(kSeedHex), MAINNET_FINALITY_COIN, 0)->scalar());
  // 64 digits and 192 spaces: 256 bytes, the most a seed file may hold.
  const std::string full = kSeedHex + std::string(192, ' ');

  struct Case {
    const char* name;
    std::string content;
    std::uint8_t network;
    std::string key;  // empty: NotASeed
  };
  // Networks 1 and 2 share the test coin and 0 takes the mainnet one. White space is trimmed at
  // the ends, Unicode kinds included, but not inside. The 257-byte file would be a good seed once
  // trimmed, so it is refused for its size. 62 digits make just 31 bytes, and 63 no whole number
  // of bytes.
  const Case cases[] = {
      {"as written", kSeedHex + "\n", 1, key_hex},
      {"upper case", upper(kSeedHex) + "\n", 1, key_hex},
      {"mixed case", upper(kSeedHex.substr(0, 10)) + kSeedHex.substr(10), 1, key_hex},
      {"spaces and blank lines", "  \n\n\t" + kSeedHex + " \r\n\n  ", 1, key_hex},
      {"unicode white space", "\u00a0\u2003" + kSeedHex + "\u3000\u2028", 1, key_hex},
      {"regtest", kSeedHex + "\n", 2, key_hex},
      {"mainnet coin", kSeedHex + "\n", 0, mainnet_hex},
      {"66 digits", kSeedHex + "ab\n", 1, key66_hex},
      {"256 bytes", full, 1, key_hex},
      {"257 bytes", full + " ", 1, ""},
      {"62 digits", kSeedHex.substr(0, 62) + "\n", 1, ""},
      {"63 digits", kSeedHex.substr(0, 63) + "\n", 1, ""},
      {"not a digit", kSeedHex.substr(0, 63) + "g\n", 1, ""},
      {"inner space", kSeedHex.substr(0, 32) + " " + kSeedHex.substr(32), 1, ""},
      {"0x prefix", "0x" + kSeedHex, 1, ""},
      {"invalid utf-8", kSeedHex + "\xff\n", 1, ""},
      {"empty", "", 1, ""},
      {"only white space", " \n", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write("seed", c.content);
    const auto got = finality_key_from_seed_file(path, c.network);
    if (!c.key.empty()) {
      ASSERT_TRUE(got.has_value()) << finality_error_debug(got.error());
      EXPECT_EQ(be_hex(got->scalar()), c.key);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), (FinalityError{FinalityError::Kind::NotASeed, path, {}}));
      EXPECT_EQ(display_finality_error(got.error()),
                path + " isn't a finality seed (at least 64 hex digits, as `qnmk-keytool stake --new-finality-seed` writes)");
    }
    // Every row uses the same file name. If an ASSERT leaves the loop early, the fixture's folder
    // takes the file with it.
    std::filesystem::remove(path);
  }
}

TEST_F(SeedFileTest, MissingFileIsIo) {
  const std::string path = dir_.file("no-such-seed");
  const auto got = finality_key_from_seed_file(path, 1);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, FinalityError::Kind::Io);
  // The reason is taken from OsError, so the test doesn't depend on the system's wording for
  // ENOENT.
  EXPECT_EQ(display_finality_error(got.error()), "opening " + path + ": " + OsError{ENOENT}.text());
  EXPECT_EQ(to_error(got.error()), Error::message("opening " + path + ": " + OsError{ENOENT}.text()));
}

TEST_F(SeedFileTest, PathsAreShownLossily) {
  // The byte ff can't occur in UTF-8. The file is opened by its raw name, but the error shows
  // U+FFFD (ef bf bd) in its place. The test sees this twice: with content that is no seed, then
  // with the file gone.
  const std::string path = dir_.file("bad\xff" "name");
  std::ofstream(path) << "xyz";
  auto got = finality_key_from_seed_file(path, 1);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text, dir_.file("bad\xef\xbf\xbdname"));
  std::filesystem::remove(path);
  got = finality_key_from_seed_file(path, 1);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, FinalityError::Kind::Io);
  // rfind from position 0 matches only at the start, so this checks the prefix and leaves the
  // system's reason open.
  EXPECT_EQ(got.error().text.rfind("opening " + dir_.file("bad\xef\xbf\xbdname") + ": ", 0), 0u);
}

TEST_F(SeedFileTest, DirectoryIsNotASeed) {
  // Opening a folder works; reading it fails, which is NotASeed.
  const auto got = finality_key_from_seed_file(dir_.path(), 1);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, FinalityError::Kind::NotASeed);
}

// ---- Errors ----------------------------------------------------------------

TEST(FinalityErrorTest, TextsAndDebugForms) {
  using K = FinalityError::Kind;
  struct Case {
    FinalityError error;
    const char* text;
    const char* debug;
  };
  // The first string is the whole message for Io and the path for NotASeed, BadRecord and
  // OtherKey; the second holds the reason in BadRecord. Some literals are split after \x7f because
  // the e that follows would be read as another hex digit.
  const Case cases[] = {
      {{K::Mainnet, {}, {}}, "finality signing outside the wallet is for test networks only", "Mainnet"},
      {{K::Io, "opening s: gone", {}}, "opening s: gone", "Io(\"opening s: gone\")"},
      {{K::NotASeed, "a \"b\"\n", {}},
       "a \"b\"\n isn't a finality seed (at least 64 hex digits, as `qnmk-keytool stake --new-finality-seed` writes)",
       "NotASeed(\"a \\\"b\\\"\\n\")"},
      // Controls, combining marks, separators other than the space and
      // format characters are escaped; invalid UTF-8 is shown lossily.
      {{K::NotASeed, "\t\x7f" "e\u0301\u00a0\u200b \xff", {}},
       "\t\x7f" "e\u0301\u00a0\u200b \xff isn't a finality seed (at least 64 hex digits, as `qnmk-keytool stake "
       "--new-finality-seed` writes)",
       "NotASeed(\"\\t\\u{7f}e\\u{301}\\u{a0}\\u{200b} \xef\xbf\xbd\")"},
      {{K::BadRecord, "r.json", "bad json"}, "the signing record r.json can't be read: bad json",
       "BadRecord(\"r.json\", \"bad json\")"},
      {{K::OtherKey, "r.json", {}},
       "the signing record r.json belongs to another network or key: give the record of this seed",
       "OtherKey(\"r.json\")"},
      {{K::Rng, {}, {}}, "the system's random number generator failed", "Rng"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(display_finality_error(c.error), c.text);
    EXPECT_EQ(finality_error_debug(c.error), c.debug);
    EXPECT_TRUE(to_error(c.error).causes().empty());
  }
  // Rng is the last of the six kinds above, counted from 0, so a kind added before it fails here
  // and calls for a new row.
  EXPECT_EQ(static_cast<int>(K::Rng), 5);
}

}  // namespace
}  // namespace qnmk
