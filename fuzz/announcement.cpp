// Announcements built from the fuzzer's bytes: validate_announcement
// against its checks in order, the signing payload against its layout, and
// the signed JSON line read back by a JSON reader (every member as written,
// the signature valid over the payload).
#include <nlohmann/json.hpp>

#include <array>

#include "announcement_input.hpp"
#include "fuzz_check.hpp"
#include "qnmk/common/hex.hpp"
#include "qnmk/common/unicode.hpp"
#include "qnmk/consensus/network.hpp"
#include "qnmk/wallet_core/announcement.hpp"
#include "qnmk/wallet_core/link.hpp"

using namespace qnmk;
using K = AnnouncementError::Kind;

namespace {

// Accepts exactly three dot-separated pieces of one to five digits each. "1.2.3" and "01.0.0"
// pass; "1.2" fails the count, and "1.2.3." fails because its last piece is empty.
bool version_ok(std::string_view v) {
  std::size_t pieces = 0;
  while (true) {
    const std::size_t dot = v.find('.');
    const std::string_view piece = v.substr(0, dot);
    ++pieces;
    if (piece.empty() || piece.size() > 5) return false;
    for (const char c : piece) {
      if (c < '0' || c > '9') return false;
    }
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  return pieces == 3;
}

// Returns the first failed check, so the order of these lines is part of what is compared: with id
// 0 and a bad lifetime the expected error is BadId.
std::optional<AnnouncementError> model(const Announcement& a) {
  if (!network_from_name(a.network)) return AnnouncementError::unknown_network(a.network);
  if (a.id == 0) return AnnouncementError::of(K::BadId);
  // The order test comes first so that the unsigned subtraction cannot wrap. Equal times are
  // refused, and a span of exactly ANNOUNCEMENT_MAX_LIFETIME passes.
  if (a.issued >= a.expires || a.expires - a.issued > ANNOUNCEMENT_MAX_LIFETIME) return AnnouncementError::of(K::BadLifetime);
  if (a.min_version && !version_ok(*a.min_version)) return AnnouncementError::of(K::BadVersion);
  // Only the Info level may go without a minimum version.
  if (!a.min_version && a.level != AnnouncementLevel::Info) return AnnouncementError::of(K::NeedsMinVersion);
  // Bytes that are not UTF-8 are no text at all (the command line never
  // passes such a text).
  if (!is_valid_utf8(a.text)) return AnnouncementError::of(K::Malformed);
  if (auto reason = check_announcement_text(a.text)) return AnnouncementError::bad_text(*reason);
  return std::nullopt;
}

// Most significant byte first: 400 in width 2 gives 0x01 0x90. Bits above the width are dropped
// silently, so the value must fit.
void put_be(Bytes& b, std::uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }

// Each variable field follows its length, and an absent version is written as length 0. Called
// only for announcements the model accepts, so the version has at most 17 bytes and its length
// fits in one byte.
Bytes model_payload(const Announcement& a) {
  Bytes b;
  put(b, ANNOUNCEMENT_PAYLOAD_TAG);
  put_be(b, a.network.size(), 1);
  put(b, a.network);
  put_be(b, a.id, 8);
  put_be(b, static_cast<std::uint8_t>(a.level), 1);
  put_be(b, a.issued, 8);
  put_be(b, a.expires, 8);
  put_be(b, a.min_version ? a.min_version->size() : 0, 1);
  if (a.min_version) put(b, *a.min_version);
  put_be(b, a.text.size(), 2);
  put(b, a.text);
  return b;
}

// A fixed seed makes every run sign with the same key, so a failing input can be replayed. The key
// is built on the first call and then shared by signing and verifying.
const Ed25519SigningKey& signing_key() {
  static const Ed25519SigningKey key = [] {
    std::array<std::uint8_t, 32> seed;
    seed.fill(0x42);
    return Ed25519SigningKey::from_seed(seed);
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const Announcement a = fuzz::announcement_from(in);

  // The JSON string writer, read back by a JSON reader, gives the text.
  if (is_valid_utf8(a.text)) {
    // Done before validation, so the escaping is also tried on texts that the announcement rule
    // refuses.
    std::string quoted;
    append_json_string(quoted, a.text);
    FUZZ_CHECK(nlohmann::json::parse(quoted).get<std::string>() == a.text);
  }

  const auto valid = validate_announcement(a);
  const auto expected = model(a);
  if (expected) {
    FUZZ_CHECK(!valid && valid.error() == *expected);
    FUZZ_CHECK(!display_announcement_error(valid.error()).empty());
    // Signing must refuse whatever validation refuses.
    FUZZ_CHECK(!sign_announcement_json(a, signing_key()));
    return 0;
  }
  FUZZ_CHECK(valid && network_name(*valid) == a.network);

  const auto payload = announcement_payload(a);
  FUZZ_CHECK(payload && *payload == model_payload(a));

  const auto line = sign_announcement_json(a, signing_key());
  FUZZ_CHECK(line);
  const nlohmann::json j = nlohmann::json::parse(*line);
  // Seven members are always present, the signature among them; min_version is the eighth and is
  // left out, not written as null, when unset.
  FUZZ_CHECK(j.is_object() && j.size() == (a.min_version ? 8u : 7u));
  FUZZ_CHECK(j.at("network") == a.network && j.at("id") == a.id && j.at("level") == level_name(a.level));
  FUZZ_CHECK(j.at("text") == a.text && j.at("issued") == a.issued && j.at("expires") == a.expires);
  if (a.min_version) FUZZ_CHECK(j.at("min_version") == *a.min_version);
  const auto sig = hex_decode(j.at("signature").get<std::string>());
  // The size must be known before the copy below, which writes into a fixed-size signature.
  FUZZ_CHECK(sig && sig->size() == 64);
  Ed25519Signature signature;
  std::copy(sig->begin(), sig->end(), signature.begin());
  FUZZ_CHECK(ed25519_verify(signing_key().public_key(), *payload, signature));
  return 0;
}
