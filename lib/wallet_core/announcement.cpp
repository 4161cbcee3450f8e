/*
 * Checks, encodes and signs announcements, and turns their levels and errors into text. Signing
 * validates first, then builds a binary payload, signs that, and writes the fields with the hex
 * signature as one JSON object. The signature therefore covers the payload bytes, not the JSON
 * text. The JSON writer puts members out in the order of the calls and is used up by its finishing
 * call. New signing keys are derived here from a 32-byte random seed.
 */
#include "qnmk/wallet_core/announcement.hpp"

#include "qnmk/common/hex.hpp"
#include "qnmk/common/secret.hpp"
#include "qnmk/common/unicode.hpp"
#include "qnmk/wallet_core/link.hpp"

namespace qnmk {

namespace {

// Three dot-separated pieces of 1 to 5 ASCII digits each.
bool version_shape_ok(std::string_view v) noexcept {
  std::size_t pieces = 0;
  std::size_t start = 0;
  // The index runs one past the end so that the last piece is closed like those before it: "1.2.3"
  // closes pieces at 1, 3 and 5. An empty string closes one piece of length 0 and is refused.
  for (std::size_t i = 0; i <= v.size(); ++i) {
    if (i < v.size() && v[i] != '.') {
      if (v[i] < '0' || v[i] > '9') return false;
      continue;
    }
    const std::size_t len = i - start;
    if (len < 1 || len > 5) return false;
    ++pieces;
    start = i + 1;
  }
  return pieces == 3;
}

// Most significant byte first: 258 becomes six zero bytes, then 1 and 2. The shift is signed so
// that it can drop below 0 and end the loop.
void put_u64_be(Bytes& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_text(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

std::optional<AnnouncementLevel> level_from_name(std::string_view name) noexcept {
  if (name == "info") return AnnouncementLevel::Info;
  if (name == "important") return AnnouncementLevel::Important;
  if (name == "critical") return AnnouncementLevel::Critical;
  return std::nullopt;
}

std::string_view level_name(AnnouncementLevel level) noexcept {
  switch (level) {
    case AnnouncementLevel::Info: return "info";
    case AnnouncementLevel::Important: return "important";
    case AnnouncementLevel::Critical: return "critical";
  }
  // Reached when the value matches none of the cases, as a cast from a number can give.
  return "info";
}

std::string display_announcement_error(const AnnouncementError& e) {
  using K = AnnouncementError::Kind;
  switch (e.kind) {
    case K::TooLarge: return "the announcement is over " + std::to_string(ANNOUNCEMENT_MAX_BYTES) + " bytes";
    case K::Malformed: return "the announcement is not in the expected format";
    case K::BadSignature: return "the signature does not check out";
    case K::WrongNetwork: return "the announcement is for another network";
    case K::UnknownNetwork: return "unknown network `" + e.detail + "`";
    case K::Expired: return "the announcement has expired";
    case K::FromTheFuture: return "the announcement is dated in the future";
    case K::BadLifetime: return "an announcement must expire after it is issued, and within 180 days";
    case K::BadId: return "the id must be 1 or more";
    case K::BadVersion: return "min_version must look like 1.2.3";
    case K::NeedsMinVersion: return "important and critical announcements need a min_version";
    // The detail has to read as the rest of the sentence: "is too long" gives "the text is too
    // long".
    case K::BadText: return "the text " + e.detail;
  }
  return {};
}

std::string announcement_error_debug(const AnnouncementError& e) {
  using K = AnnouncementError::Kind;
  switch (e.kind) {
    case K::TooLarge: return "TooLarge";
    case K::Malformed: return "Malformed";
    case K::BadSignature: return "BadSignature";
    case K::WrongNetwork: return "WrongNetwork";
    case K::UnknownNetwork: return "UnknownNetwork(" + debug_quote(e.detail) + ")";
    case K::Expired: return "Expired";
    case K::FromTheFuture: return "FromTheFuture";
    case K::BadLifetime: return "BadLifetime";
    case K::BadId: return "BadId";
    case K::BadVersion: return "BadVersion";
    case K::NeedsMinVersion: return "NeedsMinVersion";
    case K::BadText: return "BadText(" + debug_quote(e.detail) + ")";
  }
  return {};
}

// The first rule broken, in the order below, decides the error. On success the caller gets the
// network that the name stands for.
std::expected<Network, AnnouncementError> validate_announcement(const Announcement& a) {
  using K = AnnouncementError::Kind;
  const auto network = network_from_name(a.network);
  if (!network) return std::unexpected(AnnouncementError::unknown_network(a.network));
  if (a.id == 0) return std::unexpected(AnnouncementError::of(K::BadId));
  // The subtraction runs only when expires is the larger, so it cannot go below zero. Equal times
  // are refused; a lifetime of exactly the maximum passes.
  if (a.issued >= a.expires || a.expires - a.issued > ANNOUNCEMENT_MAX_LIFETIME) {
    return std::unexpected(AnnouncementError::of(K::BadLifetime));
  }
  // An info announcement may leave the version out, but one that is given is checked at every
  // level.
  if (a.min_version) {
    if (!version_shape_ok(*a.min_version)) return std::unexpected(AnnouncementError::of(K::BadVersion));
  } else if (a.level != AnnouncementLevel::Info) {
    return std::unexpected(AnnouncementError::of(K::NeedsMinVersion));
  }
  // The text rules read code points; bytes that are not UTF-8 are no text.
  if (!is_valid_utf8(a.text)) return std::unexpected(AnnouncementError::of(K::Malformed));
  if (auto reason = check_announcement_text(a.text)) return std::unexpected(AnnouncementError::bad_text(*reason));
  return *network;
}

// Each field of varying length follows its own length, so bytes cannot move from one field to the
// next and still give the same payload. The size limits keep each length within its prefix: one
// byte for the network and the version, two for the text.
std::expected<Bytes, AnnouncementError> announcement_payload(const Announcement& a) {
  using K = AnnouncementError::Kind;
  if (a.network.size() >= 256) return std::unexpected(AnnouncementError::of(K::Malformed));
  // A missing version is encoded like an empty one, as length 0. Validation refuses an empty
  // version, so the two do not get mixed up when signing.
  const std::string_view version = a.min_version ? std::string_view(*a.min_version) : std::string_view();
  if (version.size() >= 256) return std::unexpected(AnnouncementError::of(K::BadVersion));
  if (a.text.size() >= 65536) return std::unexpected(AnnouncementError::bad_text("is too long"));

  Bytes out;
  // The fixed fields after the tag take 1 + 8 + 1 + 8 + 8 + 1 + 2 = 29 bytes. The sum here only
  // saves regrowth; the output does not depend on it.
  out.reserve(49 + a.network.size() + version.size() + a.text.size());
  put_text(out, ANNOUNCEMENT_PAYLOAD_TAG);
  out.push_back(static_cast<std::uint8_t>(a.network.size()));
  put_text(out, a.network);
  put_u64_be(out, a.id);
  // The enumerator's number is part of what gets signed, so renumbering the levels would change
  // the payload.
  out.push_back(static_cast<std::uint8_t>(a.level));
  put_u64_be(out, a.issued);
  put_u64_be(out, a.expires);
  out.push_back(static_cast<std::uint8_t>(version.size()));
  put_text(out, version);
  // High byte first: a text of 300 bytes gives 1, then 44.
  out.push_back(static_cast<std::uint8_t>(a.text.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(a.text.size()));
  put_text(out, a.text);
  return out;
}

void append_json_string(std::string& out, std::string_view utf8) {
  out += '"';
  for (const char ch : utf8) {
    // Where plain char is signed, bytes from 0x80 up would be negative and pass the test for
    // control characters below; the cast lets UTF-8 sequences through unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          char digits[2];
          hex_encode_into(std::span<const std::uint8_t>(&c, 1), digits);
          out += "\\u00";
          out.append(digits, 2);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void JsonObjectWriter::key(std::string_view k) {
  // The comma goes before each key but the first, so none is left over at the end.
  if (!first_) out_ += ',';
  first_ = false;
  append_json_string(out_, k);
  out_ += ':';
}

void JsonObjectWriter::string_member(std::string_view k, std::string_view value) {
  key(k);
  append_json_string(out_, value);
}

void JsonObjectWriter::number_member(std::string_view k, std::uint64_t value) {
  key(k);
  out_ += std::to_string(value);
}

// Moves the text out of the writer, which is why it can be called only on one that is given up.
std::string JsonObjectWriter::finish() && {
  out_ += '}';
  return std::move(out_);
}

void serialize_level(JsonObjectWriter& w, AnnouncementLevel level) { w.string_member("level", level_name(level)); }

std::expected<std::string, AnnouncementError> sign_announcement_json(const Announcement& a,
                                                                     const Ed25519SigningKey& key) {
  if (auto v = validate_announcement(a); !v) return std::unexpected(v.error());
  auto payload = announcement_payload(a);
  if (!payload) return std::unexpected(payload.error());
  // Whoever checks the signature has to rebuild these same payload bytes from the JSON members.
  const Ed25519Signature signature = key.sign(*payload);

  JsonObjectWriter w;
  w.string_member("network", a.network);
  w.number_member("id", a.id);
  serialize_level(w, a.level);
  w.string_member("text", a.text);
  w.number_member("issued", a.issued);
  w.number_member("expires", a.expires);
  if (a.min_version) w.string_member("min_version", *a.min_version);
  w.string_member("signature", hex_encode(signature));
  return std::move(w).finish();
}

std::expected<Ed25519SigningKey, OsError> new_announcement_key() { return new_announcement_key(os_random_source()); }

std::expected<Ed25519SigningKey, OsError> new_announcement_key(const RandomSource& source) {
  SecretBytes<32> seed;  // zeroed; wiped when it goes out of scope, on every path
  // A failing source ends here, before a key could be derived from a seed that is still zero or
  // only partly filled.
  if (auto r = source(seed.span()); !r) return std::unexpected(r.error());
  return Ed25519SigningKey::from_seed(seed.view());
}

}  // namespace qnmk
