// Room messages: layout, decoding order, the receiving check and a golden post.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <limits>

#include "qnmk/common/hex.hpp"
#include "qnmk/wire/room.hpp"

namespace qnmk {
namespace {

using K = RoomError::Kind;

// Fills all 32 seed bytes with one value, so a key, and with it each signature and post ID, comes
// out the same on every run. 0x11 gives the usual author and 0x22 a second one in
// PostIdCoversTheAuthorNotTheSignature.
SecretBytes<32> seed_of(std::uint8_t b) {
  SecretBytes<32> s;
  s.bytes.fill(b);
  return s;
}

// Built on first use and then shared, so the public key raw_post writes by hand is the one make
// signs with.
const Ed25519SigningKey& author_key() {
  static const Ed25519SigningKey key = Ed25519SigningKey::from_seed(seed_of(0x11).view());
  return key;
}

// Serves both as the default issue time in make and as the default clock in check, so a message
// built with defaults has age zero and passes the time rules.
constexpr std::uint64_t kNow = 1'800'000'000;

// Signs any body for any channel without applying the channel's rules. The rule tests depend on
// that: a hide in General can be built here and is refused only by check.
RoomMessage make(RoomBody body, Network n = Network::Testnet, Channel c = Channel::General,
                 std::uint64_t issued = kNow) {
  return sign_room_message(UnsignedRoomMessage{std::move(body), issued, n, c}, author_key());
}

RoomBody post(std::string text) { return room_body::Post{std::move(text)}; }
// The repeated fill byte makes the 32-byte post ID easy to find in the encoding;
// FixedLayoutOfAHide looks for it at offset 12.
RoomBody hide(std::uint8_t fill = 0xab) {
  room_body::Hide h;
  h.post_id.fill(fill);
  return h;
}
RoomBody upvote() {
  room_body::Upvote u;
  u.value.fill(0x5a);
  return u;
}

// With `oldest` left empty there is no lower age limit: TimeRules gets a message issued at 0
// accepted that way.
std::expected<RoomMessage, RoomError> check(const Bytes& bytes, Network n, Channel c, std::uint64_t now = kNow,
                                            std::optional<std::uint64_t> oldest = std::nullopt) {
  return check_room_message(bytes, n, c, now, oldest);
}

// Calling error() on an expected that holds a value is undefined, so an accepted message fails the
// test through EXPECT_FALSE and then yields a placeholder error. Where a test expects TooLarge,
// which equals the placeholder, EXPECT_FALSE alone catches the wrong acceptance.
RoomError error_of(const std::expected<RoomMessage, RoomError>& r) {
  EXPECT_FALSE(r.has_value());
  return r ? RoomError::of(K::TooLarge) : r.error();
}

// The unsigned body bytes of a post with any text and a zero signature, so
// the decoder's text rule can be reached with texts sign_room_message would
// never be given.
Bytes raw_post(std::string_view text) {
  Writer w;
  room_body_bytes(room_body::Post{std::string(text)}, kNow, Network::Testnet, Channel::General,
                  author_key().public_key(), w);
  // The 64 zero bytes complete the layout, so the decoder doesn't stop for lack of input.
  // MalformedInputs expects the text error for these messages, which shows that the text is judged
  // before the signature.
  w.write_array(Ed25519Signature{});
  return w.take();
}

TEST(Room, ChannelNames) {
  EXPECT_EQ(channel_from_name("dev"), Channel::Dev);
  EXPECT_EQ(channel_from_name("general"), Channel::General);
  EXPECT_EQ(channel_from_name("ideas"), Channel::Ideas);
  EXPECT_EQ(channel_from_name("requests"), Channel::Requests);
  // Names must match exactly: case, spaces on either side and a missing last letter each lead to
  // nullopt.
  for (const char* bad : {"Dev", "dev ", "", " general", "idea"}) EXPECT_EQ(channel_from_name(bad), std::nullopt) << bad;
  for (auto c : {Channel::Dev, Channel::General, Channel::Ideas, Channel::Requests}) {
    EXPECT_EQ(channel_from_name(channel_name(c)), c);
  }
}

// The malformed case shows how a codec error is displayed: its own text follows a colon. The other
// kinds have one fixed sentence each.
TEST(Room, ErrorTexts) {
  const std::pair<RoomError, const char*> cases[] = {
      {RoomError::of(K::TooLarge), "the message is too large"},
      {RoomError::malformed(CodecError::trailing_bytes()), "the message is malformed: trailing bytes after value"},
      {RoomError::of(K::WrongNetwork), "the message is for another network"},
      {RoomError::of(K::WrongChannel), "the message is for another channel"},
      {RoomError::of(K::KindNotAllowed), "that kind of message isn't allowed in this channel"},
      {RoomError::of(K::TeamOnly), "only the Quenmark team posts there"},
      {RoomError::of(K::FromTheFuture), "the message is dated in the future"},
      {RoomError::of(K::TooOld), "the message is too old"},
      {RoomError::of(K::BadSignature), "the signature doesn't hold"},
      {RoomError::of(K::Empty), "write something first"},
      {RoomError::of(K::TooLong), "posts can be at most 500 characters"},
      {RoomError::of(K::TooManyLines), "posts can have at most 20 line breaks"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(display_room_error(e), text);
  // The whole sentence is the error's own message, with no cause chained below it.
  EXPECT_EQ(to_error(RoomError::of(K::Empty)).causes().size(), 0u);
}

TEST(Room, FixedLayoutOfAHide) {
  // The issue time has eight different bytes, so a wrong byte order or a shifted field can't pass
  // unnoticed.
  const RoomMessage m = make(hide(0xab), Network::Regtest, Channel::Requests, 0x0102030405060708ULL);
  const Bytes b = encode_room_message(m);
  // 4 one-byte fields + 8 for the issue time + 32 for the post ID + 32 for the author + 64 for the
  // signature = 140. A hide carries no length prefix.
  ASSERT_EQ(b.size(), 140u);
  EXPECT_EQ(b[0], 1);  // version
  EXPECT_EQ(b[1], 3);  // regtest
  EXPECT_EQ(b[2], 4);  // requests
  EXPECT_EQ(b[3], 3);  // hide
  // The issue time is little-endian: the lowest byte, 08, comes first.
  EXPECT_EQ(hex_encode(ByteView(b).subspan(4, 8)), "0807060504030201");
  std::string ab;
  for (int i = 0; i < 32; ++i) ab += "ab";
  EXPECT_EQ(hex_encode(ByteView(b).subspan(12, 32)), ab);
  // The author starts after the 12-byte header and the 32-byte post ID (12 + 32 = 44), and the
  // signature 32 bytes later, at 76.
  EXPECT_TRUE(std::equal(m.author.begin(), m.author.end(), b.begin() + 44));
  EXPECT_TRUE(std::equal(m.signature.begin(), m.signature.end(), b.begin() + 76));
  // An upvote's value is 32 bytes like a hide's post ID, so both kinds have the same size.
  EXPECT_EQ(encode_room_message(make(upvote())).size(), 140u);
}

TEST(Room, PostSizesAndRoundTrip) {
  for (std::size_t len : {1u, 7u, 500u, 2000u}) {
    SCOPED_TRACE(len);
    // At 2000 bytes the text is 500 four-byte characters, the longest post.
    std::string text;
    // The length limit counts characters, not bytes, so the largest encoding needs characters of
    // four UTF-8 bytes each: 500 * 4 = 2000.
    if (len == 2000) {
      for (int i = 0; i < 500; ++i) text += "\xF0\x9F\x98\x80";
    } else {
      text.assign(len, 'x');
    }
    const RoomMessage m = make(post(text));
    const Bytes b = encode_room_message(m);
    // 12 header bytes + 4 for the text length + 32 for the author + 64 for the signature = 112,
    // and the text comes on top.
    ASSERT_EQ(b.size(), 112u + len);
    EXPECT_EQ(b[3], 1);
    // The length is a little-endian 32-bit count of bytes. For 500 (0x01F4) the bytes are F4 01 00
    // 00. The lengths used here leave the top byte zero, so the shift by 24 stays within int.
    EXPECT_EQ(b[12] | (b[13] << 8) | (b[14] << 16) | (b[15] << 24), static_cast<int>(len));
    EXPECT_EQ(std::string(b.begin() + 16, b.begin() + 16 + static_cast<std::ptrdiff_t>(len)), text);
    EXPECT_TRUE(std::equal(m.author.begin(), m.author.end(), b.begin() + 16 + static_cast<std::ptrdiff_t>(len)));
    auto back = check(b, Network::Testnet, Channel::General);
    ASSERT_TRUE(back.has_value()) << display_room_error(back.error());
    EXPECT_EQ(*back, m);
  }
  // 112 fixed bytes plus the 2000 bytes of the longest text.
  EXPECT_EQ(MAX_ROOM_MESSAGE_BYTES, 2112u);
}

// decode_room_message consumes one message and accepts bytes after it, so messages can be read
// back to back: here 115 bytes, then 140. Refusing trailing bytes is the job of
// check_room_message, as MalformedInputs shows.
TEST(Room, DecoderLeavesTheReaderAfterTheMessage) {
  Bytes two = encode_room_message(make(post("one")));
  const Bytes second = encode_room_message(make(hide()));
  two.insert(two.end(), second.begin(), second.end());
  Reader r(two);
  ASSERT_TRUE(decode_room_message(r).has_value());
  auto next = decode_room_message(r);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_TRUE(std::holds_alternative<room_body::Hide>(next->body));
}

TEST(Room, MalformedInputs) {
  const Bytes good_post = encode_room_message(make(post("hello")));
  const Bytes good_hide = encode_room_message(make(hide()));
  // Takes the message by value, so each table row changes its own copy and the good message stays
  // intact for the other rows and for the prefix loop.
  auto with = [](Bytes b, std::size_t at, std::uint8_t v) {
    b[at] = v;
    return b;
  };
  Bytes trailing = good_hide;
  trailing.push_back(0);
  // A full 16-byte post header whose length field D1 07 00 00 reads as 0x07D1 = 2001, one over the
  // limit. Only 100 text bytes follow, so the expected length error also proves that the limit is
  // tested before the text is read.
  Bytes long_prefix{1, 2, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xd1, 0x07, 0, 0};  // 2001
  long_prefix.resize(long_prefix.size() + 100, 'a');
  Bytes max_prefix{1, 2, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};

  // Some rows pin the order of decoding. A bad version is reported even when it is the only byte.
  // A bad kind is reported only after the issue time has been read, so kind 4 with a cut-off time
  // gives unexpected_end. In the last row, setting byte 13 to 1 turns length 5 into 5 + 256 = 261,
  // more than the input holds.
  const struct {
    const char* name;
    Bytes input;
    CodecError expected;
  } cases[] = {
      {"trailing byte", trailing, CodecError::trailing_bytes()},
      {"version 2", with(good_hide, 0, 2), CodecError::invalid_value("room message version")},
      {"version 0", with(good_hide, 0, 0), CodecError::invalid_value("room message version")},
      {"network 0", with(good_hide, 1, 0), CodecError::invalid_value("network")},
      {"network 4", with(good_hide, 1, 4), CodecError::invalid_value("network")},
      {"channel 0", with(good_hide, 2, 0), CodecError::invalid_value("channel")},
      {"channel 5", with(good_hide, 2, 5), CodecError::invalid_value("channel")},
      {"kind 0", with(good_hide, 3, 0), CodecError::invalid_value("room message kind")},
      {"kind 4", with(good_hide, 3, 4), CodecError::invalid_value("room message kind")},
      {"kind 4 ending inside issued", Bytes{1, 2, 2, 4, 0, 0, 0}, CodecError::unexpected_end()},
      {"version 2 of one byte", Bytes{2}, CodecError::invalid_value("room message version")},
      {"empty", Bytes{}, CodecError::unexpected_end()},
      {"length prefix 2001", long_prefix, CodecError::length_over_max(2001, 2000)},
      {"length prefix u32 max", max_prefix, CodecError::length_over_max(0xffffffff, 2000)},
      {"text not UTF-8", raw_post("ab\xff"), CodecError::invalid_value("post text")},
      {"forbidden code point", raw_post("a\xe2\x80\x8b"), CodecError::invalid_value("post text")},
      {"21 line feeds", raw_post("a" + std::string(21, '\n') + "b"), CodecError::invalid_value("post text")},
      {"only white space", raw_post(" \n "), CodecError::invalid_value("post text")},
      {"empty text", raw_post(""), CodecError::invalid_value("post text")},
      {"post length past the end", with(good_post, 13, 1), CodecError::unexpected_end()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = check(c.input, Network::Testnet, Channel::General);
    EXPECT_EQ(error_of(r), RoomError::malformed(c.expected)) << display_room_error(error_of(r));
  }

  // Every proper prefix of a valid message ends early.
  for (const Bytes* good : {&good_hide, &good_post}) {
    // Stops before the full size, because the whole message is valid. A cut inside the post's text
    // must also give unexpected_end, so the text isn't judged until it is all there.
    for (std::size_t n = 0; n < good->size(); ++n) {
      const Bytes cut(good->begin(), good->begin() + static_cast<std::ptrdiff_t>(n));
      EXPECT_EQ(error_of(check(cut, Network::Testnet, Channel::General)),
                RoomError::malformed(CodecError::unexpected_end()))
          << n;
    }
  }
}

// 2113 zero bytes would fail decoding as version 0, so getting TooLarge shows that the size is
// tested first.
TEST(Room, TooLargeComesBeforeDecoding) {
  EXPECT_EQ(error_of(check(Bytes(2113, 0), Network::Testnet, Channel::General)), RoomError::of(K::TooLarge));
  // A real 2112-byte post followed by one byte is also too large, not trailing.
  std::string text;
  for (int i = 0; i < 500; ++i) text += "\xF0\x9F\x98\x80";
  Bytes b = encode_room_message(make(post(text)));
  ASSERT_EQ(b.size(), 2112u);
  // The limit is inclusive: exactly 2112 bytes are accepted, and the one byte added below changes
  // the answer.
  EXPECT_TRUE(check(b, Network::Testnet, Channel::General).has_value());
  b.push_back(0);
  EXPECT_EQ(error_of(check(b, Network::Testnet, Channel::General)), RoomError::of(K::TooLarge));
}

TEST(Room, ChannelKindAndNetworkRules) {
  const Bytes post_general = encode_room_message(make(post("hi"), Network::Testnet, Channel::General));
  const Bytes hide_general = encode_room_message(make(hide(), Network::Testnet, Channel::General));
  const Bytes up_general = encode_room_message(make(upvote(), Network::Testnet, Channel::General));
  const Bytes up_ideas = encode_room_message(make(upvote(), Network::Testnet, Channel::Ideas));
  const Bytes up_requests = encode_room_message(make(upvote(), Network::Testnet, Channel::Requests));
  const Bytes post_mainnet = encode_room_message(make(post("hi"), Network::Mainnet, Channel::Dev));
  const Bytes hide_mainnet = encode_room_message(make(hide(), Network::Mainnet, Channel::Dev));

  // An empty `expected` means the message must be accepted. The rows also fix which error wins
  // when several rules fail: the network comes before channel and kind, and a hide of General
  // checked for Requests gives WrongChannel, not KindNotAllowed. Three Dev rows check messages
  // signed for other channels and expect KindNotAllowed or TeamOnly, not WrongChannel.
  const struct {
    const char* name;
    const Bytes* input;
    Network network;
    Channel channel;
    std::optional<K> expected;
  } cases[] = {
      {"post in general", &post_general, Network::Testnet, Channel::General, std::nullopt},
      {"hide in general", &hide_general, Network::Testnet, Channel::General, K::KindNotAllowed},
      {"upvote in general", &up_general, Network::Testnet, Channel::General, K::KindNotAllowed},
      {"upvote in ideas", &up_ideas, Network::Testnet, Channel::Ideas, std::nullopt},
      {"upvote in requests", &up_requests, Network::Testnet, Channel::Requests, std::nullopt},
      {"post of general checked for ideas", &post_general, Network::Testnet, Channel::Ideas, K::WrongChannel},
      {"hide of general checked for requests", &hide_general, Network::Testnet, Channel::Requests, K::WrongChannel},
      {"network before channel", &post_general, Network::Regtest, Channel::Ideas, K::WrongNetwork},
      {"network before kind", &up_general, Network::Mainnet, Channel::General, K::WrongNetwork},
      {"dev: upvote is refused first", &up_ideas, Network::Testnet, Channel::Dev, K::KindNotAllowed},
      {"dev: post by a stranger", &post_general, Network::Testnet, Channel::Dev, K::TeamOnly},
      {"dev: hide by a stranger", &hide_general, Network::Testnet, Channel::Dev, K::TeamOnly},
      {"dev on mainnet: post", &post_mainnet, Network::Mainnet, Channel::Dev, K::TeamOnly},
      {"dev on mainnet: hide", &hide_mainnet, Network::Mainnet, Channel::Dev, K::TeamOnly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = check(*c.input, c.network, c.channel);
    if (c.expected) {
      EXPECT_EQ(error_of(r), RoomError::of(*c.expected)) << display_room_error(error_of(r));
    } else {
      EXPECT_TRUE(r.has_value()) << display_room_error(r.error());
    }
  }
  // With no team key on Mainnet, no author can pass the team rule there, which is why both Mainnet
  // rows above expect TeamOnly. The test networks have one key each, and the Testnet rows show
  // that author_key isn't Testnet's.
  EXPECT_TRUE(team_keys(Network::Mainnet).empty());
  EXPECT_EQ(team_keys(Network::Testnet).size(), 1u);
  EXPECT_EQ(team_keys(Network::Regtest).size(), 1u);
}

TEST(Room, TimeRules) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  auto at = [](std::uint64_t issued) {
    return encode_room_message(make(post("hi"), Network::Testnet, Channel::General, issued));
  };
  auto result = [](const Bytes& b, std::uint64_t now, std::optional<std::uint64_t> oldest = std::nullopt) {
    return check(b, Network::Testnet, Channel::General, now, oldest);
  };
  // A message may be dated up to 3600 seconds ahead, the limit included; one second more is
  // refused.
  EXPECT_TRUE(result(at(kNow + 3600), kNow).has_value());
  EXPECT_EQ(error_of(result(at(kNow + 3601), kNow)), RoomError::of(K::FromTheFuture));
  // The sum saturates: with the largest now nothing is from the future.
  EXPECT_TRUE(result(at(kMax), kMax).has_value());
  // Here now + 3600 is exactly the largest value, so nothing saturates and the message just
  // passes. One second less leaves the sum at kMax - 1, below the issue time, and the message is
  // from the future.
  EXPECT_TRUE(result(at(kMax), kMax - 3600).has_value());
  EXPECT_EQ(error_of(result(at(kMax), kMax - 3601)), RoomError::of(K::FromTheFuture));
  EXPECT_TRUE(result(at(0), kNow).has_value());
  // The lower limit is inclusive too: issued at `oldest` passes, one second earlier is TooOld.
  EXPECT_TRUE(result(at(kNow - 10), kNow, kNow - 10).has_value());
  EXPECT_EQ(error_of(result(at(kNow - 11), kNow, kNow - 10)), RoomError::of(K::TooOld));

  // Earlier rules win over later ones: a broken signature is reported only
  // once the time rules pass, and the kind rule comes before the time.
  Bytes future_bad = at(kNow + 4000);
  // The last byte belongs to the signature, so this breaks the signature and leaves the other
  // fields as they were.
  future_bad.back() ^= 1;
  EXPECT_EQ(error_of(result(future_bad, kNow)), RoomError::of(K::FromTheFuture));
  Bytes old_bad = at(5);
  old_bad.back() ^= 1;
  EXPECT_EQ(error_of(result(old_bad, kNow, 6)), RoomError::of(K::TooOld));
  const Bytes future_hide = encode_room_message(make(hide(), Network::Testnet, Channel::General, kNow + 4000));
  EXPECT_EQ(error_of(result(future_hide, kNow)), RoomError::of(K::KindNotAllowed));
}

TEST(Room, AnyFlippedByteBreaksTheSignature) {
  const RoomMessage m = make(post("flip me"));
  const Bytes good = encode_room_message(m);
  // Makes sure the untouched message verifies, so each failure below comes from the flipped byte.
  ASSERT_TRUE(verify_room_message(m));
  // Issued (4..11, low bytes only so the time rules still pass), the text
  // (16..22), the author (23..54) and the signature (55..118).
  std::vector<std::size_t> offsets{4, 5};
  // Skips offsets 6 to 15. Flipping the top bit of byte 6 would add 8,388,608 seconds and trip the
  // future rule, and changing the length at 12 to 15 would make the message malformed. Neither
  // would reach the signature.
  for (std::size_t i = 16; i < good.size(); ++i) offsets.push_back(i);
  for (std::size_t i : offsets) {
    Bytes b = good;
    // Flipping the top bit of an ASCII byte would make the text invalid UTF-8, which is reported
    // as malformed. The lowest bit keeps it ASCII: 'f' (0x66) becomes 'g' (0x67).
    b[i] ^= (i >= 16 && i < 23) ? 0x01 : 0x80;  // keep the text ASCII letters
    auto r = check(b, Network::Testnet, Channel::General);
    EXPECT_EQ(error_of(r), RoomError::of(K::BadSignature)) << "offset " << i << ": " << display_room_error(error_of(r));
  }
}

TEST(Room, AuthorThatIsNoPointOrOfSmallOrder) {
  for (std::uint8_t first : {std::uint8_t{1}, std::uint8_t{2}}) {
    // 01 00..00 is the identity (small order); 02 00..00 is no point at all.
    RoomMessage m = make(post("hi"));
    m.author.fill(0);
    m.author[0] = first;
    EXPECT_FALSE(verify_room_message(m));
    // A bad author key is reported as BadSignature, not as malformed: the decoder takes any 32
    // bytes as the author and leaves judging them to verification.
    EXPECT_EQ(error_of(check(encode_room_message(m), Network::Testnet, Channel::General)),
              RoomError::of(K::BadSignature));
  }

  // With the identity as author, R = B and S = 1 satisfy the cofactorless
  // equation for any body; only the small-order rule refuses the forgery.
  ASSERT_GE(sodium_init(), 0);
  RoomMessage forged = make(post("forged"));
  forged.author.fill(0);
  forged.author[0] = 1;
  // The scalar 1, little-endian. The noclamp call is needed because clamping would change the
  // scalar, and R would no longer be the base point B.
  std::array<std::uint8_t, 32> one{};
  one[0] = 1;
  forged.signature.fill(0);
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(forged.signature.data(), one.data()), 0);
  // S is the second half of the signature, little-endian, so this sets it to 1. The equation S*B =
  // R + k*A then reads B = B + k*0, which holds whatever the hash k is.
  forged.signature[32] = 1;
  EXPECT_FALSE(verify_room_message(forged));
  EXPECT_EQ(error_of(check(encode_room_message(forged), Network::Testnet, Channel::General)),
            RoomError::of(K::BadSignature));
}

TEST(Room, PostIdCoversTheAuthorNotTheSignature) {
  const RoomMessage a = make(post("same"));
  RoomMessage b = a;
  // Changing only the signature must leave the ID alone, so one post can't appear under a second
  // ID through altered signature bytes.
  b.signature[10] ^= 1;
  EXPECT_EQ(post_id(a), post_id(b));
  const RoomMessage c = sign_room_message(UnsignedRoomMessage{post("same"), kNow, Network::Testnet, Channel::General},
                                          Ed25519SigningKey::from_seed(seed_of(0x22).view()));
  EXPECT_NE(post_id(a), post_id(c));
  // One second of difference in the issue time is enough for a new ID.
  EXPECT_NE(post_id(a), post_id(make(post("same"), Network::Testnet, Channel::General, kNow + 1)));
}

TEST(Room, GoldenPost) {
  ASSERT_GE(sodium_init(), 0);
  SecretBytes<32> seed;
  for (std::size_t i = 0; i < 32; ++i) seed.bytes[i] = static_cast<std::uint8_t>(i + 1);
  const std::string text = "hello, team\nline two";
  const std::uint64_t issued = 1'790'000'000;  // 0x6AB13B80
  const RoomMessage m = sign_room_message(
      UnsignedRoomMessage{post(text), issued, Network::Testnet, Channel::Ideas},
      Ed25519SigningKey::from_seed(seed.view()));
  const Bytes encoding = encode_room_message(m);

  // Independently: the key from libsodium, the body assembled by hand.
  std::array<std::uint8_t, 32> pk{};
  std::array<std::uint8_t, 64> sk{};
  ASSERT_EQ(crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data()), 0);
  // Version 1, network 2, channel 3 and kind 1, then the issue time 0x6AB13B80 with its lowest
  // byte first, then the text length. The text has 20 bytes, so one byte holds the length and the
  // other three are zero.
  Bytes body{0x01, 0x02, 0x03, 0x01, 0x80, 0x3b, 0xb1, 0x6a, 0x00, 0x00, 0x00, 0x00,
             static_cast<std::uint8_t>(text.size()), 0x00, 0x00, 0x00};
  body.insert(body.end(), text.begin(), text.end());
  body.insert(body.end(), pk.begin(), pk.end());
  ASSERT_EQ(body.size(), 16 + text.size() + 32);
  ASSERT_EQ(encoding.size(), body.size() + 64);
  EXPECT_TRUE(std::equal(body.begin(), body.end(), encoding.begin()));

  // The signature covers this prefix directly followed by the body, with no separator, length or
  // terminating zero between them.
  std::string signed_text = "QNMK/channel-post/v1";
  signed_text.append(body.begin(), body.end());
  EXPECT_EQ(crypto_sign_verify_detached(encoding.data() + body.size(),
                                        reinterpret_cast<const unsigned char*>(signed_text.data()),
                                        signed_text.size(), pk.data()),
            0);
  // Ed25519 signatures are deterministic, so libsodium must produce the very same 64 bytes, not
  // merely another valid signature.
  std::array<std::uint8_t, 64> sodium_sig{};
  crypto_sign_detached(sodium_sig.data(), nullptr, reinterpret_cast<const unsigned char*>(signed_text.data()),
                       signed_text.size(), sk.data());
  EXPECT_TRUE(std::equal(sodium_sig.begin(), sodium_sig.end(), encoding.begin() + static_cast<std::ptrdiff_t>(body.size())));
  sodium_memzero(sk.data(), sk.size());

  // The ID hashes the same body under a different prefix, so the input of the ID is never the
  // input of the signature.
  std::string id_preimage = "QNMK/channel-post-id/v1";
  id_preimage.append(body.begin(), body.end());
  std::array<std::uint8_t, 32> id{};
  SHA256(reinterpret_cast<const unsigned char*>(id_preimage.data()), id_preimage.size(), id.data());
  EXPECT_EQ(post_id(m), id);

  // Pinned once computed, so any change to the format shows here.
  EXPECT_EQ(hex_encode(encoding), 
            "01020301803bb16a000000001400000068656c6c6f2c207465616d0a6c696e652074776f79b5562e8fe654f94078b112e8"
            "a98ba7901f853ae695bed7e0e3910bad049664406b98b2f957c31f9b60353e872cb631e8298ff47376954e030853a77a87"
            "dbaf379cd4efe9505cce4d0f08bfb55a50cc28c7cb57337afb7f9d60e8ca5c055807");
  EXPECT_EQ(hex_encode(post_id(m)), "4701aa2af44139c99fe02977e44d43bb13f59cbe4591cd37fb33a715860a56b2");
}

}  // namespace
}  // namespace qnmk
