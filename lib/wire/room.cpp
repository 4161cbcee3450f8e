/*
 * Encodes, signs, identifies and checks the messages posted to channels. One function,
 * room_body_bytes, writes the layout that the wire form, the signed text and the post id all
 * share, so a change there alters all three and must be matched in decode_room_message. Received
 * bytes go through check_room_message, which decodes them, applies the network, channel, kind and
 * time rules, and verifies the signature last. The wire form adds the signature after the body;
 * the signed text and the id leave it out and put their own tags in front.
 */
#include "qnmk/wire/room.hpp"

#include <algorithm>
#include <limits>


namespace qnmk {

namespace {

// Regtest's entry is the public key of SHA-256 of the key tool's
// REGTEST_TEAM_SEED (a test in tests/keytool keeps the two in step). The
// testnet key was made for the project; its secret is not in the repository.
constexpr std::array<Ed25519PublicKey, 1> kTestnetTeamKeys{{{
    0x19, 0x9e, 0x8b, 0x08, 0x9e, 0xbf, 0x4a, 0x25,
    0xe1, 0x7e, 0x10, 0x44, 0xe2, 0x57, 0xf3, 0x1f,
    0x66, 0x8c, 0x2b, 0x32, 0x10, 0xc3, 0x77, 0x68,
    0x1b, 0x6b, 0x3b, 0x8f, 0xa4, 0xff, 0x91, 0x23,
}}};
constexpr std::array<Ed25519PublicKey, 1> kRegtestTeamKeys{{{
    0x42, 0x10, 0x25, 0xb5, 0x77, 0x0a, 0x72, 0x31,
    0x1c, 0x6c, 0x72, 0xfc, 0xdf, 0x78, 0x1e, 0x04,
    0x26, 0x26, 0x84, 0xe3, 0x5a, 0x03, 0xc8, 0xe9,
    0x29, 0xa4, 0x84, 0x8c, 0xad, 0xd5, 0x19, 0x8b,
}}};

// Enumerators travel one higher than their value, so a zero byte is never valid;
// decode_room_message takes the one off again.
std::uint8_t network_byte(Network n) noexcept { return static_cast<std::uint8_t>(static_cast<std::uint8_t>(n) + 1); }
std::uint8_t channel_byte(Channel c) noexcept { return static_cast<std::uint8_t>(static_cast<std::uint8_t>(c) + 1); }

// The signed text: the prefix followed directly by the body.
Bytes signed_text(const RoomMessage& m) {
  Writer w(CHANNEL_POST_TAG.size() + MAX_ROOM_MESSAGE_BYTES);
  w.write_array(ByteView(reinterpret_cast<const std::uint8_t*>(CHANNEL_POST_TAG.data()), CHANNEL_POST_TAG.size()));
  room_body_bytes(m, m.author, w);
  return w.take();
}

}  // namespace

std::string_view channel_name(Channel c) noexcept {
  switch (c) {
    case Channel::Dev: return "dev";
    case Channel::General: return "general";
    case Channel::Ideas: return "ideas";
    case Channel::Requests: return "requests";
  }
  // Reached only by a value outside the enumerators. The reverse lookup below has no such default
  // and gives nothing for an unknown name.
  return "dev";
}

std::optional<Channel> channel_from_name(std::string_view name) noexcept {
  if (name == "dev") return Channel::Dev;
  if (name == "general") return Channel::General;
  if (name == "ideas") return Channel::Ideas;
  if (name == "requests") return Channel::Requests;
  return std::nullopt;
}

// The wire kind is the position in the variant plus one, so reordering the alternatives of
// RoomBody would change the encoding.
ChannelPostKind room_body_kind(const RoomBody& body) noexcept {
  return static_cast<ChannelPostKind>(body.index() + 1);
}

std::span<const Ed25519PublicKey> team_keys(Network n) noexcept {
  switch (n) {
    case Network::Mainnet: return {};
    case Network::Testnet: return kTestnetTeamKeys;
    case Network::Regtest: return kRegtestTeamKeys;
  }
  return {};
}

// A network with an empty list, such as mainnet here, has no team key at all, so the answer is
// false for every key.
bool is_team_key(Network n, const Ed25519PublicKey& key) noexcept {
  const auto keys = team_keys(n);
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::string display_room_error(const RoomError& e) {
  using K = RoomError::Kind;
  switch (e.kind) {
    case K::TooLarge: return "the message is too large";
    case K::Malformed: return "the message is malformed: " + display_codec_error(e.codec);
    case K::WrongNetwork: return "the message is for another network";
    case K::WrongChannel: return "the message is for another channel";
    case K::KindNotAllowed: return "that kind of message isn't allowed in this channel";
    case K::TeamOnly: return "only the Quenmark team posts there";
    case K::FromTheFuture: return "the message is dated in the future";
    case K::TooOld: return "the message is too old";
    case K::BadSignature: return "the signature doesn't hold";
    case K::Empty: return "write something first";
    case K::TooLong: return "posts can be at most " + std::to_string(MAX_POST_CHARS) + " characters";
    case K::TooManyLines: return "posts can have at most " + std::to_string(MAX_POST_LINE_FEEDS) + " line breaks";
  }
  return {};
}

// Writes version, network, channel, kind, the time, the content and the author, in that order.
// Post text carries its length, while the 32-byte value of an upvote or hide has a fixed size and
// needs none. The author is a parameter because an unsigned message has none of its own.
void room_body_bytes(const RoomBody& body, std::uint64_t issued, Network network, Channel channel,
                     const Ed25519PublicKey& author, Writer& w) {
  w.write_u8(ROOM_MESSAGE_VERSION);
  w.write_u8(network_byte(network));
  w.write_u8(channel_byte(channel));
  w.write_u8(static_cast<std::uint8_t>(room_body_kind(body)));
  w.write_u64(issued);
  if (const auto* post = std::get_if<room_body::Post>(&body)) {
    w.write_bytes(ByteView(reinterpret_cast<const std::uint8_t*>(post->text.data()), post->text.size()));
  } else if (const auto* up = std::get_if<room_body::Upvote>(&body)) {
    w.write_array(up->value);
  } else {
    // The last remaining alternative: a new kind of body needs a branch of its own above, or
    // std::get throws here.
    w.write_array(std::get<room_body::Hide>(body).post_id);
  }
  w.write_array(author);
}

void room_body_bytes(const UnsignedRoomMessage& m, const Ed25519PublicKey& author, Writer& w) {
  room_body_bytes(m.body, m.issued, m.network, m.channel, author, w);
}

void room_body_bytes(const RoomMessage& m, const Ed25519PublicKey& author, Writer& w) {
  room_body_bytes(m.body, m.issued, m.network, m.channel, author, w);
}

void encode_room_message(const RoomMessage& m, Writer& w) {
  room_body_bytes(m, m.author, w);
  w.write_array(m.signature);
}

Bytes encode_room_message(const RoomMessage& m) {
  Writer w(MAX_ROOM_MESSAGE_BYTES);
  encode_room_message(m, w);
  return w.take();
}

// Reads the fields in the order room_body_bytes writes them and stops at the first bad one. Post
// text must already satisfy post_text_ok; it is refused and not repaired, since altering it would
// break the signature. Neither the signature nor the sender's rights are judged here.
CodecResult<RoomMessage> decode_room_message(Reader& r) {
  RoomMessage m;
  auto version = r.read_u8();
  if (!version) return std::unexpected(version.error());
  if (*version != ROOM_MESSAGE_VERSION) return std::unexpected(CodecError::invalid_value("room message version"));

  auto network = r.read_u8();
  if (!network) return std::unexpected(network.error());
  // The range check is what makes the later cast to Network, after subtracting one, land on a real
  // enumerator. The channel below is treated the same way.
  if (*network < 1 || *network > 3) return std::unexpected(CodecError::invalid_value("network"));

  auto channel = r.read_u8();
  if (!channel) return std::unexpected(channel.error());
  if (*channel < 1 || *channel > 4) return std::unexpected(CodecError::invalid_value("channel"));

  // The kind is judged only once `issued` has been read.
  auto kind = r.read_u8();
  if (!kind) return std::unexpected(kind.error());
  auto issued = r.read_u64();
  if (!issued) return std::unexpected(issued.error());

  switch (*kind) {
    case static_cast<std::uint8_t>(ChannelPostKind::Post): {
      // read_bytes refuses a declared length over the maximum before it copies.
      auto bytes = r.read_bytes(MAX_POST_BYTES);
      if (!bytes) return std::unexpected(bytes.error());
      std::string text(bytes->begin(), bytes->end());
      if (!post_text_ok(text)) return std::unexpected(CodecError::invalid_value("post text"));
      m.body = room_body::Post{std::move(text)};
      break;
    }
    case static_cast<std::uint8_t>(ChannelPostKind::Upvote): {
      auto value = r.read_array<32>();
      if (!value) return std::unexpected(value.error());
      m.body = room_body::Upvote{*value};
      break;
    }
    case static_cast<std::uint8_t>(ChannelPostKind::Hide): {
      auto id = r.read_array<32>();
      if (!id) return std::unexpected(id.error());
      m.body = room_body::Hide{*id};
      break;
    }
    default: return std::unexpected(CodecError::invalid_value("room message kind"));
  }

  auto author = r.read_array<32>();
  if (!author) return std::unexpected(author.error());
  auto signature = r.read_array<64>();
  if (!signature) return std::unexpected(signature.error());

  m.issued = *issued;
  m.network = static_cast<Network>(*network - 1);
  m.channel = static_cast<Channel>(*channel - 1);
  m.author = *author;
  m.signature = *signature;
  return m;
}

// The author is set from the signing key before the text is built, because the signed bytes
// include it. The empty signature in the initializer is not part of that text.
RoomMessage sign_room_message(const UnsignedRoomMessage& u, const Ed25519SigningKey& key) {
  RoomMessage m{u.body, u.issued, u.network, u.channel, key.public_key(), {}};
  const Bytes text = signed_text(m);
  m.signature = key.sign(text);
  return m;
}

bool verify_room_message(const RoomMessage& m) {
  // The strict verifier refuses an author that is not a point or is of small order.
  return ed25519_verify(m.author, signed_text(m), m.signature);
}

// Hashes a tag and the body without the signature, so the id is fixed by the content, time, place
// and author, and a different signature over the same body keeps the same id.
Hash32 post_id(const RoomMessage& m) {
  Writer w(MAX_ROOM_MESSAGE_BYTES);
  room_body_bytes(m, m.author, w);
  Sha256 h;
  h.update(CHANNEL_POST_ID_TAG);
  h.update(w.bytes());
  return h.finish();
}

// Returns the message only if every rule holds; otherwise the first broken rule gives the error.
// oldest is optional, and without it no message is too old. Posts may go to any channel, upvotes
// only to ideas and requests, and hides only to dev, where the author must also hold a team key.
std::expected<RoomMessage, RoomError> check_room_message(ByteView bytes, Network expected, Channel channel,
                                                         std::uint64_t now, std::optional<std::uint64_t> oldest) {
  using K = RoomError::Kind;
  // Tested on the raw size, so oversized input is never parsed.
  if (bytes.size() > MAX_ROOM_MESSAGE_BYTES) return std::unexpected(RoomError::of(K::TooLarge));

  auto decoded = decode_all(bytes, [](Reader& r) { return decode_room_message(r); });
  if (!decoded) return std::unexpected(RoomError::malformed(decoded.error()));
  RoomMessage& m = *decoded;

  if (m.network != expected) return std::unexpected(RoomError::of(K::WrongNetwork));

  const ChannelPostKind kind = room_body_kind(m.body);
  if (channel == Channel::Dev) {
    // Team authority: the message's own channel is not compared.
    if (kind == ChannelPostKind::Upvote) return std::unexpected(RoomError::of(K::KindNotAllowed));
    // This only compares the claimed author with the list; that the author really signed is
    // settled by the signature check at the end.
    if (!is_team_key(expected, m.author)) return std::unexpected(RoomError::of(K::TeamOnly));
  } else {
    if (m.channel != channel) return std::unexpected(RoomError::of(K::WrongChannel));
    if (kind == ChannelPostKind::Hide) return std::unexpected(RoomError::of(K::KindNotAllowed));
    if (kind == ChannelPostKind::Upvote && channel == Channel::General) {
      return std::unexpected(RoomError::of(K::KindNotAllowed));
    }
  }

  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Caps the sum at the largest value. With a slack of 60, for example, a now of kMax - 5 would
  // wrap round to 54 and nearly every message would seem to come from the future.
  const std::uint64_t latest = now > kMax - ROOM_CLOCK_SLACK ? kMax : now + ROOM_CLOCK_SLACK;
  if (m.issued > latest) return std::unexpected(RoomError::of(K::FromTheFuture));
  // Both time bounds are inclusive: a message issued exactly at latest or at oldest passes.
  if (oldest && m.issued < *oldest) return std::unexpected(RoomError::of(K::TooOld));

  // The costliest test runs last, so a message that breaks a cheaper rule gets that rule's error
  // and no signature work is spent on it.
  if (!verify_room_message(m)) return std::unexpected(RoomError::of(K::BadSignature));
  return std::move(*decoded);
}

}  // namespace qnmk
