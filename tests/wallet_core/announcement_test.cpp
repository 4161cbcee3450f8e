/*
 * Pins down how announcements are checked, laid out as bytes, signed and written as JSON. The
 * tests start from a valid or a golden announcement, change some fields and compare the outcome
 * with literals: first validation and error texts, then the binary payload, then the signed JSON
 * whose signature covers that payload. The golden test writes the payload out by hand and also
 * checks the signature with libsodium directly, so a change to the format can't pass by being
 * wrong in both the code and its expectation. JSON escaping and the making of new keys are tested
 * last, apart from the signing.
 */
#include "qnmk/wallet_core/announcement.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qnmk/common/hex.hpp"
#include "qnmk/wallet_core/link.hpp"

namespace qnmk {
namespace {

using K = AnnouncementError::Kind;

// Bad hex marks the test as failed but doesn't stop it: the caller then goes on with empty bytes.
// Callers that rely on a length check it themselves, as the signature tests do with 64.
Bytes unhex(std::string_view h) {
  auto b = hex_decode(h);
  EXPECT_TRUE(b.has_value()) << h;
  return b ? *b : Bytes{};
}

// Takes the characters as they are, with no length or terminator added, so the expected payloads
// must spell out each length themselves.
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The parts are joined with nothing between them; a list of fields in payload order therefore
// reads like the layout itself.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The base that tests alter one field at a time. Info is the level that may go without a
// min_version, so nullopt is valid here; a test that raises the level must also set a version or
// expect NeedsMinVersion.
Announcement valid_announcement() {
  return Announcement{
      .network = "testnet",
      .id = 3,
      .level = AnnouncementLevel::Info,
      .text = "Please update your wallet soon",
      .issued = 1000,
      .expires = 2000,
      .min_version = std::nullopt,
  };
}

// Folds both outcomes into one string, so a table needs a single expected column. On success the
// name comes from the value validate_announcement returns, not from the input field, which shows
// that the network was recognised and not merely let through.
std::string result_of(const Announcement& a) {
  auto r = validate_announcement(a);
  if (r) return std::string("ok ") + std::string(network_name(*r));
  return announcement_error_debug(r.error());
}

TEST(AnnouncementLevel, FromName) {
  EXPECT_EQ(level_from_name("info"), AnnouncementLevel::Info);
  EXPECT_EQ(level_from_name("important"), AnnouncementLevel::Important);
  EXPECT_EQ(level_from_name("critical"), AnnouncementLevel::Critical);
  // The level is one byte in the payload, where Info is written 00 and Important 01 in the layouts
  // spelled out below. None of those has Critical, so its number is held here.
  EXPECT_EQ(static_cast<int>(AnnouncementLevel::Critical), 2);
  // Names match exactly: there is no case folding and no trimming, and an empty name gives no
  // level.
  for (const char* bad : {"Info", "INFO", "warning", "", "info ", " critical"}) {
    EXPECT_EQ(level_from_name(bad), std::nullopt) << bad;
  }
  // Names and levels must map both ways, since the JSON carries the name while the payload carries
  // a number.
  for (auto l : {AnnouncementLevel::Info, AnnouncementLevel::Important, AnnouncementLevel::Critical}) {
    EXPECT_EQ(level_from_name(level_name(l)), l);
  }
}

TEST(ValidateAnnouncement, FieldsInOrder) {
  // A plain function pointer takes only lambdas without captures, so each row's change depends on
  // nothing but the announcement it is given.
  struct Case {
    const char* what;
    void (*change)(Announcement&);
    std::string expected;
  };
  // Rows named "x before y" break two rules at once and expect the error of the first, which fixes
  // the order: network, id, lifetime, version, text. The longest lifetime is 180 * 86400 =
  // 15552000 seconds: 1000 to 15553000 passes and one second more is BadLifetime. The shortest is
  // one second, as equal times are refused.
  const std::vector<Case> cases = {
      {"valid", [](Announcement&) {}, "ok testnet"},
      {"mainnet", [](Announcement& a) { a.network = "mainnet"; }, "ok mainnet"},
      {"regtest", [](Announcement& a) { a.network = "regtest"; }, "ok regtest"},
      {"capital T", [](Announcement& a) { a.network = "Testnet"; }, "UnknownNetwork(\"Testnet\")"},
      {"network before id", [](Announcement& a) { a.network = "testnet "; a.id = 0; }, "UnknownNetwork(\"testnet \")"},
      {"id 0", [](Announcement& a) { a.id = 0; }, "BadId"},
      {"id before lifetime", [](Announcement& a) { a.id = 0; a.expires = a.issued; }, "BadId"},
      {"issued equals expires", [](Announcement& a) { a.expires = a.issued; }, "BadLifetime"},
      {"expires before issued", [](Announcement& a) { a.expires = a.issued - 1; }, "BadLifetime"},
      {"180 days", [](Announcement& a) { a.issued = 1000; a.expires = 1000 + 15552000; }, "ok testnet"},
      {"180 days and a second", [](Announcement& a) { a.issued = 1000; a.expires = 1000 + 15552001; }, "BadLifetime"},
      {"one second", [](Announcement& a) { a.expires = a.issued + 1; }, "ok testnet"},
      {"u64 extremes", [](Announcement& a) { a.issued = 0; a.expires = UINT64_MAX; }, "BadLifetime"},
      {"lifetime before version", [](Announcement& a) { a.expires = a.issued; a.min_version = "x"; }, "BadLifetime"},
      {"important without version", [](Announcement& a) { a.level = AnnouncementLevel::Important; },
       "NeedsMinVersion"},
      {"critical without version", [](Announcement& a) { a.level = AnnouncementLevel::Critical; }, "NeedsMinVersion"},
      {"critical with version", [](Announcement& a) { a.level = AnnouncementLevel::Critical; a.min_version = "2.0.0"; },
       "ok testnet"},
      {"important with version",
       [](Announcement& a) { a.level = AnnouncementLevel::Important; a.min_version = "1.0.0"; }, "ok testnet"},
      {"info with version", [](Announcement& a) { a.min_version = "1.0.0"; }, "ok testnet"},
      {"bad text", [](Announcement& a) { a.text = "  "; }, "BadText(\"is empty\")"},
      {"version before text", [](Announcement& a) { a.text = ""; a.min_version = "1.2"; }, "BadVersion"},
      {"needs version before text", [](Announcement& a) { a.text = ""; a.level = AnnouncementLevel::Critical; },
       "NeedsMinVersion"},
      {"text with a link", [](Announcement& a) { a.text = "see www.example"; },
       "BadText(\"looks like it holds a link\")"},
      {"text not UTF-8", [](Announcement& a) { a.text = "caf\xe9"; }, "Malformed"},
  };
  for (const auto& c : cases) {
    // Each row gets a fresh copy, so a change can't leak into the next one.
    Announcement a = valid_announcement();
    c.change(a);
    EXPECT_EQ(result_of(a), c.expected) << c.what;
  }
}

TEST(ValidateAnnouncement, MinVersionShapes) {
  // Three dot-separated parts of one to five digits each. Leading zeros are fine and the value
  // isn't limited beyond its digits.
  for (const char* good : {"1.2.3", "0.0.0", "12345.0.99999", "01.002.3", "00000.00000.00000"}) {
    Announcement a = valid_announcement();
    a.min_version = good;
    EXPECT_EQ(result_of(a), "ok testnet") << good;
  }
  // Near misses: too few, too many or empty parts, a sixth digit, signs, spaces at either end or
  // inside, and a digit outside ASCII (d9 a3 is the Arabic-Indic three), which a Unicode-aware
  // digit test would let through. The empty string is a version that was given and is bad, unlike
  // nullopt.
  for (const char* bad : {"1.2", "1.2.3.4", "1..3", "1.2.3.", ".1.2", "v1.2.3", "123456.0.0", "1.2.-3", "+1.2.3",
                          "1.2. 3", " 1.2.3", "1.2.3 ", "", "1.2.\xd9\xa3", "1,2,3", "1.2.3a"}) {
    Announcement a = valid_announcement();
    a.min_version = bad;
    EXPECT_EQ(result_of(a), "BadVersion") << bad;
  }
}

// The display form is a sentence for people, the debug form a name with its quoted argument. The
// tables of the validation tests compare debug forms, so a change there breaks them too.
TEST(AnnouncementError, DisplayAndDebugForms) {
  struct Case {
    AnnouncementError e;
    const char* display;
    const char* debug;
  };
  const std::vector<Case> cases = {
      {AnnouncementError::of(K::TooLarge), "the announcement is over 4096 bytes", "TooLarge"},
      {AnnouncementError::of(K::Malformed), "the announcement is not in the expected format", "Malformed"},
      {AnnouncementError::of(K::BadSignature), "the signature does not check out", "BadSignature"},
      {AnnouncementError::of(K::WrongNetwork), "the announcement is for another network", "WrongNetwork"},
      {AnnouncementError::unknown_network("Testnet"), "unknown network `Testnet`", "UnknownNetwork(\"Testnet\")"},
      {AnnouncementError::of(K::Expired), "the announcement has expired", "Expired"},
      {AnnouncementError::of(K::FromTheFuture), "the announcement is dated in the future", "FromTheFuture"},
      {AnnouncementError::of(K::BadLifetime), "an announcement must expire after it is issued, and within 180 days",
       "BadLifetime"},
      {AnnouncementError::of(K::BadId), "the id must be 1 or more", "BadId"},
      {AnnouncementError::of(K::BadVersion), "min_version must look like 1.2.3", "BadVersion"},
      {AnnouncementError::of(K::NeedsMinVersion), "important and critical announcements need a min_version",
       "NeedsMinVersion"},
      {AnnouncementError::bad_text(TEXT_OVER_400), "the text is over 400 characters",
       "BadText(\"is over 400 characters\")"},
      {AnnouncementError::unknown_network("a\"b\\c\nd\te\u200b\u00e9"), "unknown network `a\"b\\c\nd\te\u200b\u00e9`",
       "UnknownNetwork(\"a\\\"b\\\\c\\nd\\te\\u{200b}\u00e9\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_announcement_error(c.e), c.display);
    EXPECT_EQ(announcement_error_debug(c.e), c.debug);
    // Turning the error into the general type must keep the display text as the whole message,
    // with no chain of causes below it.
    EXPECT_EQ(to_error(c.e).text(), c.display);
    EXPECT_TRUE(to_error(c.e).causes().empty());
  }
  // BadText is the twelfth kind in the table, 11 when counted from 0. A kind put in before it
  // shifts the number and fails here, a sign that the table needs a row as well.
  EXPECT_EQ(static_cast<int>(K::BadText), 11);
}

TEST(AnnouncementPayload, LayoutOfTheSmallestPayload) {
  // testnet, id 1, info, empty text, issued 0, expires 1, no version.
  Announcement a{.network = "testnet", .id = 1, .level = AnnouncementLevel::Info, .text = "", .issued = 0, .expires = 1,
                  .min_version = std::nullopt};
  // Empty text is no obstacle to building a payload: apart from field lengths, rules about content
  // belong to validation. The size is 20 + 1 + 7 + 8 + 1 + 8 + 8 + 1 + 2 = 56: tag, network length
  // and name, id, level, issued, expires, version length, text length. A missing version is
  // written as length 0.
  auto p = announcement_payload(a);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->size(), 56u);
  EXPECT_EQ(*p, concat({bytes_of("QNMK/announcement/v1"), unhex("07"), bytes_of("testnet"), unhex("0000000000000001"),
                        unhex("00"), unhex("0000000000000000"), unhex("0000000000000001"), unhex("00"),
                        unhex("0000")}));
}

TEST(AnnouncementPayload, LimitsInOrder) {
  Announcement a = valid_announcement();
  // Three fields start one byte over what their length prefix can hold: 255 for a one-byte length,
  // 65535 for two bytes. Shortening them one by one uncovers the next error, which shows the order
  // of the checks. A network of 255 letters n then passes, as only its length counts here.
  a.network = std::string(256, 'n');
  a.min_version = std::string(256, '1');
  a.text = std::string(65536, 'x');
  EXPECT_EQ(announcement_payload(a).error(), AnnouncementError::of(K::Malformed));
  a.network.resize(255);
  EXPECT_EQ(announcement_payload(a).error(), AnnouncementError::of(K::BadVersion));
  a.min_version->resize(255);
  EXPECT_EQ(announcement_payload(a).error(), AnnouncementError::bad_text("is too long"));
  EXPECT_EQ(display_announcement_error(announcement_payload(a).error()), "the text is too long");
  a.text.resize(65535);
  auto p = announcement_payload(a);
  ASSERT_TRUE(p);
  // 49 is the fixed part: the 20-byte tag, 1 + 1 + 2 bytes of lengths, and 8 + 1 + 8 + 8 for id,
  // level, issued and expires.
  EXPECT_EQ(p->size(), 49u + 255 + 255 + 65535);
  // The lengths: one byte each, two big-endian bytes for the text.
  EXPECT_EQ((*p)[20], 255);
  // Skips the tag, the network with its length, id, level, issued and expires, which gives offset
  // 301. The version's 255 bytes follow its length byte, so the text length sits at 557 and 558.
  // Which of those two bytes comes first shows in the golden payload, where 49 is written 0031.
  const std::size_t version_len_at = 20 + 1 + 255 + 8 + 1 + 8 + 8;
  EXPECT_EQ((*p)[version_len_at], 255);
  EXPECT_EQ((*p)[version_len_at + 1 + 255], 0xff);
  EXPECT_EQ((*p)[version_len_at + 1 + 255 + 1], 0xff);
}

// A fixed key (RFC 8032 TEST 1), fields and times.
constexpr const char* kGoldenSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// The public key that belongs to the seed above. Tests compare derived keys with it, so a fault in
// key derivation shows up as such and not as a puzzling signature mismatch.
constexpr const char* kGoldenPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// The text mixes characters that JSON must escape (quotes, a backslash) with ones that stay raw (a
// slash, an em dash, é). It also holds 1.4.0, which must not be taken for a web or IP address, or
// signing would refuse it. Changing a field here means working out the payload, signature and JSON
// literals again.
Announcement golden_announcement() {
  return Announcement{
      .network = "testnet",
      .id = 42,
      .level = AnnouncementLevel::Important,
      .text = "Update to 1.4.0 \"now\" and/or later \u2014 C:\\keys \u00e9",
      .issued = 1700000000,
      .expires = 1700086400,
      .min_version = "1.4.0",
  };
}

// from_seed wants a span of exactly 32 bytes, built here from a bare pointer that carries no
// length, so the constant has to stay at 64 hex digits.
Ed25519SigningKey golden_key() {
  const Bytes seed = unhex(kGoldenSeed);
  return Ed25519SigningKey::from_seed(std::span<const std::uint8_t, 32>(seed.data(), 32));
}

TEST(SignAnnouncementJson, GoldenAnnouncement) {
  // sodium_init gives 0 the first time, 1 if the library was already set up and -1 on failure, so
  // 0 or more is success. It has to come before the direct libsodium calls below.
  ASSERT_GE(sodium_init(), 0);
  const Announcement a = golden_announcement();

  // The payload, written out here field by field.
  const Bytes expected_payload =
      concat({bytes_of("QNMK/announcement/v1"), unhex("07"), bytes_of("testnet"), unhex("000000000000002a"),
              unhex("01"), unhex("000000006553f100"), unhex("0000000065554280"), unhex("05"), bytes_of("1.4.0"),
              unhex("0031"), bytes_of(a.text)});
  // The length in the payload counts UTF-8 bytes, not characters: the em dash takes three and é
  // two, which makes 49, or 0x31. If the text changes, the 0031 above must follow.
  ASSERT_EQ(a.text.size(), 0x31u);
  auto payload = announcement_payload(a);
  ASSERT_TRUE(payload);
  EXPECT_EQ(*payload, expected_payload);
  // The same payload as one literal, independent of concat and bytes_of. 1700000000 appears in it
  // as 6553f100 and 1700086400, a day later, as 65554280.
  EXPECT_EQ(hex_encode(*payload),
            "514e4d4b2f616e6e6f756e63656d656e742f763107746573746e6574000000000000002a01000000006553f10000000000655542"
            "8005312e342e30003155706461746520746f20312e342e3020226e6f772220616e642f6f72206c6174657220e2809420433a5c6b"
            "65797320c3a9");

  // Ed25519 signatures are deterministic: the same key and payload give the same 64 bytes, so a
  // fixed value can be expected.
  const std::string expected_signature =
      "32b0435d56465a55e9218768581b6aa950dee8e407b02eae8128e5ed8fd456f822eb67ec35f0f3c001c931d03d2de7a2099199c4686b0e"
      "de1e9e60c959d4e209";
  const std::string expected_json =
      "{\"network\":\"testnet\",\"id\":42,\"level\":\"important\",\"text\":\"Update to 1.4.0 \\\"now\\\" and/or later "
      "\u2014 C:\\\\keys \u00e9\",\"issued\":1700000000,\"expires\":1700086400,\"min_version\":\"1.4.0\","
      "\"signature\":\"" +
      expected_signature + "\"}";

  const Ed25519SigningKey key = golden_key();
  ASSERT_EQ(hex_encode(key.public_key()), kGoldenPublic);
  auto json = sign_announcement_json(a, key);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, expected_json);
  // Parsing and dumping again must change nothing, which means compact output and standard
  // escapes. It takes ordered_json, because the plain json type sorts its members by name.
  EXPECT_EQ(nlohmann::ordered_json::parse(*json).dump(), *json);

  // The signature, checked and recomputed by libsodium over the payload
  // built above, with the published public key.
  const Bytes pk = unhex(kGoldenPublic);
  const Bytes sig = unhex(expected_signature);
  ASSERT_EQ(sig.size(), 64u);
  // Returns 0 when the signature is valid.
  EXPECT_EQ(crypto_sign_ed25519_verify_detached(sig.data(), expected_payload.data(), expected_payload.size(), pk.data()),
            0);
  // libsodium's secret key is 64 bytes long, the seed followed by the public key, so it is
  // expanded from the seed first. The null argument below skips the optional signature length.
  unsigned char sk[64], pk2[32], own_sig[64];
  crypto_sign_ed25519_seed_keypair(pk2, sk, unhex(kGoldenSeed).data());
  crypto_sign_ed25519_detached(own_sig, nullptr, expected_payload.data(), expected_payload.size(), sk);
  EXPECT_EQ(hex_encode(own_sig), expected_signature);
}

TEST(SignAnnouncementJson, MembersInOrderAndMinVersionOnlyWhenGiven) {
  const Ed25519SigningKey key = golden_key();
  Announcement a = valid_announcement();
  a.text = "Say \"hi\" to the new wallet";
  auto without = sign_announcement_json(a, key);
  ASSERT_TRUE(without);
  // A missing version leaves the member out altogether; it is not written as null.
  EXPECT_EQ(without->find("min_version"), std::string::npos);
  const auto j = nlohmann::ordered_json::parse(*without);
  EXPECT_EQ(j.dump(), *without);  // compact, and escaped as a standard writer does
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"network", "id", "level", "text", "issued", "expires", "signature"}));
  EXPECT_EQ(j["text"], a.text);
  EXPECT_NE(without->find("\"text\":\"Say \\\"hi\\\" to the new wallet\""), std::string::npos);

  // The signature covers the raw text bytes.
  const Bytes sig = unhex(j["signature"].get<std::string>());
  // Must hold before the copy below, which writes every decoded byte into the fixed-size
  // signature.
  ASSERT_EQ(sig.size(), 64u);
  Ed25519Signature s;
  std::copy(sig.begin(), sig.end(), s.begin());
  // The payload is rebuilt from the announcement and not from the JSON, so the escaped quotes in
  // the document play no part in what was signed.
  EXPECT_TRUE(ed25519_verify(key.public_key(), *announcement_payload(a), s));

  a.level = AnnouncementLevel::Critical;
  a.min_version = "2.0.1";
  auto with = sign_announcement_json(a, key);
  ASSERT_TRUE(with);
  const auto j2 = nlohmann::ordered_json::parse(*with);
  keys.clear();
  for (const auto& [k, v] : j2.items()) keys.push_back(k);
  // With a version given, min_version goes between expires and signature; the signature stays
  // last.
  EXPECT_EQ(keys, (std::vector<std::string>{"network", "id", "level", "text", "issued", "expires", "min_version",
                                            "signature"}));
  EXPECT_EQ(j2["level"], "critical");
  EXPECT_EQ(j2["min_version"], "2.0.1");
  EXPECT_EQ(j2["id"], 3);
  EXPECT_EQ(j2["issued"], 1000);
}

TEST(SignAnnouncementJson, ValidatesFirst) {
  const Ed25519SigningKey key = golden_key();
  Announcement a = valid_announcement();
  a.level = AnnouncementLevel::Important;
  EXPECT_EQ(sign_announcement_json(a, key).error(), AnnouncementError::of(K::NeedsMinVersion));
  a = valid_announcement();
  // This text is well within the payload's length limits, so the error shows that signing applies
  // the full validation before it builds anything.
  a.text = "name.tld";
  EXPECT_EQ(display_announcement_error(sign_announcement_json(a, key).error()),
            "the text has something shaped like a web or IP address (name.tld, 1.2.3.4)");
}

TEST(JsonString, Escapes) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"plain", "\"plain\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "\"a\\\\b\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x00\x01\x0b\x1a\x1f", 5), "\"\\u0000\\u0001\\u000b\\u001a\\u001f\""},
      {"\x7f", "\"\x7f\""},
      {"a/b", "\"a/b\""},
      {"\u00e9\u2014\U0001f600", "\"\u00e9\u2014\U0001f600\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(nlohmann::json::parse(out).get<std::string>(), c.in);  // a standard reader gets the text back
  }
  JsonObjectWriter w;
  w.string_member("a", "x");
  // The largest 64-bit value must come out digit for digit; passing through a double would round
  // it.
  w.number_member("n", UINT64_MAX);
  serialize_level(w, AnnouncementLevel::Important);
  // finish is called on an rvalue, so the writer is given up here and not used again.
  EXPECT_EQ(std::move(w).finish(), "{\"a\":\"x\",\"n\":18446744073709551615,\"level\":\"important\"}");
}

TEST(NewAnnouncementKey, FromTheRandomSource) {
  const Bytes seed = unhex(kGoldenSeed);
  std::size_t asked = 0;
  // Plays the random source with a known seed. The copy writes 32 bytes whatever the size of the
  // buffer, and the size asked for is kept to be checked afterwards.
  auto key = new_announcement_key([&](std::span<std::uint8_t> out) -> std::expected<void, OsError> {
    asked = out.size();
    std::copy(seed.begin(), seed.end(), out.begin());
    return {};
  });
  ASSERT_TRUE(key);
  EXPECT_EQ(asked, 32u);
  EXPECT_EQ(hex_encode(key->seed()), kGoldenSeed);
  EXPECT_EQ(hex_encode(key->public_key()), kGoldenPublic);

  // When the source fails, its error is handed on unchanged and no key is made.
  auto failed = new_announcement_key(
      [](std::span<std::uint8_t>) -> std::expected<void, OsError> { return std::unexpected(OsError{EIO}); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), OsError{EIO});

  // With no argument the default source is used. Two equal keys by chance are out of the question,
  // so equality would mean that the source isn't filling the seed.
  auto a = new_announcement_key();
  auto b = new_announcement_key();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->public_key(), b->public_key());
}

}  // namespace
}  // namespace qnmk
