// Room messages: the signed posts, upvotes and hides of the wallet app's
// channels, their byte encoding, Ed25519 signature, post id and the one
// receiving-side check; and the text rules every post meets.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "qnmk/common/codec.hpp"
#include "qnmk/common/ed25519.hpp"
#include "qnmk/common/error.hpp"
#include "qnmk/consensus/hash.hpp"
#include "qnmk/consensus/network.hpp"

namespace qnmk {

// The signed text is this prefix followed directly by the body; the post id
// is plain SHA-256 of the id prefix followed by the body. Neither is a
// tagged hash.
inline constexpr std::string_view CHANNEL_POST_TAG = "QNMK/channel-post/v1";
inline constexpr std::string_view CHANNEL_POST_ID_TAG = "QNMK/channel-post-id/v1";

inline constexpr std::uint8_t ROOM_MESSAGE_VERSION = 1;
inline constexpr std::size_t MAX_POST_BYTES = 2000;
inline constexpr std::size_t MAX_POST_CHARS = 500;
inline constexpr std::size_t MAX_POST_LINE_FEEDS = 20;
inline constexpr std::size_t MAX_MARK_RUN = 4;
// 4 header bytes + issued + u32 length + the longest text + author + signature.
inline constexpr std::size_t MAX_ROOM_MESSAGE_BYTES = 4 + 8 + 4 + MAX_POST_BYTES + 32 + 64;
// How far in the future a message may be dated, in seconds.
inline constexpr std::uint64_t ROOM_CLOCK_SLACK = 3600;

// On the wire a channel is its index plus 1.
enum class Channel : std::uint8_t { Dev = 0, General = 1, Ideas = 2, Requests = 3 };

// "dev", "general", "ideas", "requests".
std::string_view channel_name(Channel c) noexcept;
// Exactly one of the four names, case-sensitive; anything else is none.
std::optional<Channel> channel_from_name(std::string_view name) noexcept;

// The wire kind byte of a body.
enum class ChannelPostKind : std::uint8_t { Post = 1, Upvote = 2, Hide = 3 };

namespace room_body {
struct Post {
  std::string text;  // passes post_text_ok
  bool operator==(const Post&) const = default;
};
// Carried and signed without interpretation; this system never builds one.
struct Upvote {
  std::array<std::uint8_t, 32> value{};
  bool operator==(const Upvote&) const = default;
};
struct Hide {
  Hash32 post_id{};  // the post that a team key hides
  bool operator==(const Hide&) const = default;
};
}  // namespace room_body

// The alternative's index is the wire kind minus 1.
using RoomBody = std::variant<room_body::Post, room_body::Upvote, room_body::Hide>;

ChannelPostKind room_body_kind(const RoomBody& body) noexcept;

struct UnsignedRoomMessage {
  RoomBody body;
  std::uint64_t issued = 0;  // Unix seconds
  Network network = Network::Mainnet;
  Channel channel = Channel::Dev;
  bool operator==(const UnsignedRoomMessage&) const = default;
};

struct RoomMessage {
  RoomBody body;
  std::uint64_t issued = 0;
  Network network = Network::Mainnet;
  Channel channel = Channel::Dev;
  Ed25519PublicKey author{};
  Ed25519Signature signature{};
  bool operator==(const RoomMessage&) const = default;
};

// The accepted team keys of a network (mainnet has none). A post or hide is a
// team message exactly when its author is one of them.
std::span<const Ed25519PublicKey> team_keys(Network n) noexcept;
bool is_team_key(Network n, const Ed25519PublicKey& key) noexcept;

struct RoomError {
  enum class Kind : std::uint8_t {
    TooLarge, Malformed, WrongNetwork, WrongChannel, KindNotAllowed, TeamOnly, FromTheFuture, TooOld,
    BadSignature, Empty, TooLong, TooManyLines,
  };
  Kind kind = Kind::TooLarge;
  CodecError codec{};  // Malformed

  static RoomError of(Kind k) { return RoomError{k, {}}; }
  static RoomError malformed(const CodecError& e) { return RoomError{Kind::Malformed, e}; }
  bool operator==(const RoomError& o) const { return kind == o.kind && (kind != Kind::Malformed || codec == o.codec); }
};

std::string display_room_error(const RoomError& e);
inline Error to_error(const RoomError& e) { return Error::message(display_room_error(e)); }

// Appends the signed body: every field of the encoding before the signature,
// the author included.
void room_body_bytes(const RoomBody& body, std::uint64_t issued, Network network, Channel channel,
                     const Ed25519PublicKey& author, Writer& w);
void room_body_bytes(const UnsignedRoomMessage& m, const Ed25519PublicKey& author, Writer& w);
void room_body_bytes(const RoomMessage& m, const Ed25519PublicKey& author, Writer& w);

// The full encoding: the signed body, then the 64 signature bytes.
void encode_room_message(const RoomMessage& m, Writer& w);
Bytes encode_room_message(const RoomMessage& m);

// Reads one message and leaves the reader after it; following bytes are the
// caller's business.
CodecResult<RoomMessage> decode_room_message(Reader& r);

RoomMessage sign_room_message(const UnsignedRoomMessage& m, const Ed25519SigningKey& key);
// Strict Ed25519 over the prefix and the signed body.
bool verify_room_message(const RoomMessage& m);
Hash32 post_id(const RoomMessage& m);

// The receiving-side check, rules in order: size, decoding, network,
// channel/kind/team, future, age, signature. With channel Dev the check asks
// for team authority and does not compare the message's own channel.
std::expected<RoomMessage, RoomError> check_room_message(ByteView bytes, Network expected, Channel channel,
                                                         std::uint64_t now, std::optional<std::uint64_t> oldest);

// Post text rules.

// The 36 forbidden ranges (508 code points); the line feed is allowed.
bool is_forbidden_post_char(char32_t cp) noexcept;
// The 9 ranges of combining marks whose runs are limited to 4.
bool is_post_combining_mark(char32_t cp) noexcept;
// The rule every post's text meets. Bytes that are not UTF-8 are refused.
bool post_text_ok(std::string_view text) noexcept;
// Cleans typed text into a valid post text, or Empty, TooManyLines, TooLong.
// Bytes that are not UTF-8 are read with U+FFFD in place of each bad sequence.
std::expected<std::string, RoomError> prepare_post_text(std::string_view text);

}  // namespace qnmk
