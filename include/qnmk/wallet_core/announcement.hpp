// Signed update announcements: the record, its field checks, the exact bytes
// the Ed25519 signature covers, the JSON line the key tool prints, and new
// announcement keys.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qnmk/common/codec.hpp"
#include "qnmk/common/ed25519.hpp"
#include "qnmk/common/error.hpp"
#include "qnmk/consensus/network.hpp"
#include "qnmk/platform/os_error.hpp"
#include "qnmk/platform/random.hpp"

namespace qnmk {

// The first bytes of every signing payload (not a tagged hash: the payload
// is signed as it is).
inline constexpr std::string_view ANNOUNCEMENT_PAYLOAD_TAG = "QNMK/announcement/v1";

// The longest lifetime, expires - issued: 180 days.
inline constexpr std::uint64_t ANNOUNCEMENT_MAX_LIFETIME = 15552000;

// The largest announcement a wallet accepts (TooLarge).
inline constexpr std::uint64_t ANNOUNCEMENT_MAX_BYTES = 4096;

enum class AnnouncementLevel : std::uint8_t { Info = 0, Important = 1, Critical = 2 };

// Exact, case-sensitive: "info", "important", "critical".
std::optional<AnnouncementLevel> level_from_name(std::string_view name) noexcept;
std::string_view level_name(AnnouncementLevel level) noexcept;

struct Announcement {
  std::string network;  // a name network_from_name knows
  std::uint64_t id = 0;
  AnnouncementLevel level = AnnouncementLevel::Info;
  std::string text;
  std::uint64_t issued = 0;   // Unix seconds
  std::uint64_t expires = 0;  // Unix seconds
  std::optional<std::string> min_version;

  bool operator==(const Announcement&) const = default;
};

struct AnnouncementError {
  enum class Kind : std::uint8_t {
    TooLarge,
    Malformed,
    BadSignature,
    WrongNetwork,
    UnknownNetwork,
    Expired,
    FromTheFuture,
    BadLifetime,
    BadId,
    BadVersion,
    NeedsMinVersion,
    BadText,
  };
  Kind kind = Kind::Malformed;
  std::string detail;  // UnknownNetwork: the rejected name; BadText: the reason

  static AnnouncementError of(Kind kind) { return {kind, {}}; }
  static AnnouncementError unknown_network(std::string_view name) { return {Kind::UnknownNetwork, std::string(name)}; }
  static AnnouncementError bad_text(std::string_view reason) { return {Kind::BadText, std::string(reason)}; }

  bool operator==(const AnnouncementError&) const = default;
};

std::string display_announcement_error(const AnnouncementError& e);
// The variant's name; UnknownNetwork and BadText add their text, quoted:
// BadText("is empty").
std::string announcement_error_debug(const AnnouncementError& e);
inline Error to_error(const AnnouncementError& e) { return Error::message(display_announcement_error(e)); }

// The field checks, in order: network, id, lifetime, min_version form,
// min_version presence for important and critical, text. Returns the network.
std::expected<Network, AnnouncementError> validate_announcement(const Announcement& a);

// The signing payload: the tag, then big-endian integers with one-byte
// length prefixes (two bytes for the text).
std::expected<Bytes, AnnouncementError> announcement_payload(const Announcement& a);

// A compact JSON object, members in the order they are written.
class JsonObjectWriter {
 public:
  JsonObjectWriter() : out_("{") {}
  void string_member(std::string_view key, std::string_view value);
  void number_member(std::string_view key, std::uint64_t value);
  // Closes the object and hands over the text.
  std::string finish() &&;

 private:
  void key(std::string_view k);
  std::string out_;
  bool first_ = true;
};

// A JSON string of UTF-8 text: backslash before `"` and `\`; \b \t \n \f \r;
// other controls below U+0020 as \u00XX in lower-case hex; everything else
// (U+007F, non-ASCII, "/") as its bytes.
void append_json_string(std::string& out, std::string_view utf8);

// The "level" member with the level's name.
void serialize_level(JsonObjectWriter& w, AnnouncementLevel level);

// Validates, builds the payload, signs it and writes the JSON object (no
// line end). The text is written as given, byte for byte.
std::expected<std::string, AnnouncementError> sign_announcement_json(const Announcement& a,
                                                                     const Ed25519SigningKey& key);

// A new random key from the operating system's random source (or the given
// one); the seed buffer is wiped on every path.
std::expected<Ed25519SigningKey, OsError> new_announcement_key();
std::expected<Ed25519SigningKey, OsError> new_announcement_key(const RandomSource& source);

}  // namespace qnmk
