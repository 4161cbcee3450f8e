// Room messages: the first byte picks the expected network, the channel and
// the clock of the check; the rest is the message. The decoder must be
// canonical (encoding what it read gives the bytes it consumed) and
// check_room_message must follow its rules in order, written out here.
#include <limits>

#include "fuzz_check.hpp"
#include "qnmk/wire/room.hpp"

using namespace qnmk;

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// Testing a against kMax - b before adding keeps the sum from wrapping: with b = 1, a = kMax gives
// kMax, not 0.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }
std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) { return a < b ? 0 : a - b; }

// The caller compares whole errors, so when an input breaks several rules the order of these tests
// decides which error is expected.
std::expected<RoomMessage, RoomError> model(ByteView bytes, Network expected, Channel channel, std::uint64_t now,
                                            std::optional<std::uint64_t> oldest) {
  using K = RoomError::Kind;
  if (bytes.size() > MAX_ROOM_MESSAGE_BYTES) return std::unexpected(RoomError::of(K::TooLarge));
  auto m = decode_all(bytes, decode_room_message);
  if (!m) return std::unexpected(RoomError::malformed(m.error()));
  if (m->network != expected) return std::unexpected(RoomError::of(K::WrongNetwork));
  const ChannelPostKind kind = room_body_kind(m->body);
  // On Dev the channel written in the message is not compared, and Hide passes the kind test.
  // Elsewhere Hide is refused and Upvote fails only on General.
  if (channel == Channel::Dev) {
    if (kind == ChannelPostKind::Upvote) return std::unexpected(RoomError::of(K::KindNotAllowed));
    if (!is_team_key(expected, m->author)) return std::unexpected(RoomError::of(K::TeamOnly));
  } else {
    if (m->channel != channel) return std::unexpected(RoomError::of(K::WrongChannel));
    if (kind == ChannelPostKind::Hide) return std::unexpected(RoomError::of(K::KindNotAllowed));
    if (kind == ChannelPostKind::Upvote && channel == Channel::General) {
      return std::unexpected(RoomError::of(K::KindNotAllowed));
    }
  }
  // The bound is inclusive: a message issued exactly at now + ROOM_CLOCK_SLACK passes. With now at
  // kMax the sum saturates, so no message is too new.
  if (m->issued > sat_add(now, ROOM_CLOCK_SLACK)) return std::unexpected(RoomError::of(K::FromTheFuture));
  if (oldest && m->issued < *oldest) return std::unexpected(RoomError::of(K::TooOld));
  if (!verify_room_message(*m)) return std::unexpected(RoomError::of(K::BadSignature));
  return std::move(*m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t p = data[0];
  const ByteView bytes = fuzz::bytes_of(data + 1, size - 1);

  // This reads directly instead of through decode_all, so bytes after the message are allowed here
  // and position() tells how many were consumed.
  Reader r(bytes);
  const auto m = decode_room_message(r);
  if (m) {
    const Bytes again = encode_room_message(*m);
    FUZZ_CHECK(again.size() == r.position() && std::equal(again.begin(), again.end(), bytes.begin()));
    if (const auto* post = std::get_if<room_body::Post>(&m->body)) FUZZ_CHECK(post_text_ok(post->text));
    // One flipped signature bit must leave the id unchanged, so the id cannot depend on that bit.
    RoomMessage resigned = *m;
    resigned.signature[0] ^= 1;
    FUZZ_CHECK(post_id(resigned) == post_id(*m));
  } else {
    FUZZ_CHECK(!display_codec_error(m.error()).empty());
  }

  // Example: p = 0x65 gives network 1, channel 1, clock case 2 and oldest case 1. Network bits of
  // 3 wrap to 0.
  const Network expected = static_cast<Network>((p & 3) % 3);
  const Channel channel = static_cast<Channel>((p >> 2) & 3);
  const std::uint64_t issued = m ? m->issued : 0;
  std::uint64_t now = issued;
  // Case 1 puts issued right on the future limit and case 2 one past it. When issued is smaller
  // than the amount subtracted, now stops at 0 and the message is still within the slack.
  switch ((p >> 4) & 3) {
    case 1: now = sat_sub(issued, ROOM_CLOCK_SLACK); break;
    case 2: now = sat_sub(issued, ROOM_CLOCK_SLACK + 1); break;
    case 3: now = kMax; break;
  }
  std::optional<std::uint64_t> oldest;
  // Equal to issued is still accepted, one more is too old (unless issued is already kMax), and 0
  // refuses nothing. The value 0 leaves oldest unset, which skips the rule.
  switch (p >> 6) {
    case 1: oldest = issued; break;
    case 2: oldest = sat_add(issued, 1); break;
    case 3: oldest = 0; break;
  }
  const auto checked = check_room_message(bytes, expected, channel, now, oldest);
  const auto want = model(bytes, expected, channel, now, oldest);
  FUZZ_CHECK(checked.has_value() == want.has_value());
  if (checked) {
    FUZZ_CHECK(*checked == *want);
  } else {
    FUZZ_CHECK(checked.error() == want.error());
    FUZZ_CHECK(!display_room_error(checked.error()).empty());
  }
  return 0;
}
