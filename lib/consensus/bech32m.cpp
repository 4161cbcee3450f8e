/*
 * Encodes and decodes bech32m text: a prefix, the separator '1', 5-bit data characters and a
 * checksum. Both directions run the same checksum register, seeded from the lower-cased prefix and
 * then fed the data groups; encode derives the last characters from it, and decode requires it to
 * end at CONSTANT. Turning bytes into 5-bit groups is a separate step, which callers do before
 * encode and after decode.
 */
#include "qnmk/consensus/bech32m.hpp"

#include <array>

namespace qnmk::bech32m {

namespace {

constexpr char kCharset[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// The inverse of kCharset, built at compile time. Letters are entered in both cases, so 'q' and
// 'Q' both map to 0, and characters outside the alphabet keep -1.
constexpr std::array<std::int8_t, 128> make_values() {
  std::array<std::int8_t, 128> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 32; ++i) {
    const char c = kCharset[i];
    t[static_cast<unsigned char>(c)] = static_cast<std::int8_t>(i);
    if (c >= 'a' && c <= 'z') t[static_cast<unsigned char>(c - 'a' + 'A')] = static_cast<std::int8_t>(i);
  }
  return t;
}
constexpr auto kValues = make_values();

// The value (0..31) of a data character in either case, or -1.
int char_value(char c) noexcept {
  const unsigned char u = static_cast<unsigned char>(c);
  return u < 128 ? kValues[u] : -1;
}

constexpr char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr bool is_upper(char c) noexcept { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(char c) noexcept { return c >= 'a' && c <= 'z'; }

std::uint32_t polymod_step(std::uint32_t chk, std::uint8_t value) noexcept {
  constexpr std::uint32_t kGen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
  // The register holds 30 bits. The five bits that the shift pushes out decide which generator
  // constants are folded back in.
  const std::uint32_t top = chk >> 25;
  chk = ((chk & 0x1ffffff) << 5) ^ value;
  for (int i = 0; i < 5; ++i) {
    if ((top >> i) & 1) chk ^= kGen[i];
  }
  return chk;
}

// The checksum state after the expanded prefix (lower-cased): the high
// bits of every character, a zero, then the low bits of every character.
std::uint32_t prefix_state(std::string_view prefix) noexcept {
  std::uint32_t chk = 1;
  for (char c : prefix) chk = polymod_step(chk, static_cast<std::uint8_t>(static_cast<unsigned char>(lower(c)) >> 5));
  chk = polymod_step(chk, 0);
  for (char c : prefix) chk = polymod_step(chk, static_cast<std::uint8_t>(static_cast<unsigned char>(lower(c)) & 31));
  return chk;
}

}  // namespace

bool valid_prefix(std::string_view prefix) noexcept {
  if (prefix.empty() || prefix.size() > MAX_PREFIX_LENGTH) return false;
  bool upper = false, low = false;
  for (char ch : prefix) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 33 || c > 126) return false;
    upper |= is_upper(ch);
    low |= is_lower(ch);
  }
  return !(upper && low);
}

// The prefix should already have passed valid_prefix. Each group must be 0 to 31: the checksum
// takes the whole value but the text only its low five bits, so a larger one would make the two
// disagree.
std::string encode(std::string_view prefix, std::span<const std::uint8_t> groups) {
  std::string out;
  out.reserve(prefix.size() + 1 + groups.size() + CHECKSUM_LENGTH);
  for (char c : prefix) out += lower(c);
  out += '1';
  std::uint32_t chk = prefix_state(prefix);
  for (std::uint8_t g : groups) {
    chk = polymod_step(chk, g);
    out += kCharset[g & 31];
  }
  // Feeding zeros reserves the places of the checksum. The register, XORed with CONSTANT, is then
  // written five bits at a time from shift 25 downwards, which is what makes decode finish at
  // CONSTANT.
  for (std::size_t i = 0; i < CHECKSUM_LENGTH; ++i) chk = polymod_step(chk, 0);
  chk ^= CONSTANT;
  for (std::size_t i = 0; i < CHECKSUM_LENGTH; ++i) out += kCharset[(chk >> (5 * (5 - i))) & 31];
  return out;
}

std::optional<Decoded> decode(std::string_view text) {
  // The last '1' is the separator, since a prefix may contain that character while the data
  // alphabet does not.
  const std::size_t sep = text.rfind('1');
  if (sep == std::string_view::npos) return std::nullopt;
  // Case is judged over the whole text, because a prefix in capitals with lower-case data would
  // pass valid_prefix on its own.
  bool upper = false, low = false;
  for (char c : text) {
    upper |= is_upper(c);
    low |= is_lower(c);
  }
  if (upper && low) return std::nullopt;
  const std::string_view data = text.substr(sep + 1);
  for (char c : data) {
    if (char_value(c) < 0) return std::nullopt;
  }
  const std::string_view prefix = text.substr(0, sep);
  if (!valid_prefix(prefix)) return std::nullopt;
  if (text.size() > MAX_LENGTH || data.size() < CHECKSUM_LENGTH) return std::nullopt;

  std::uint32_t chk = prefix_state(prefix);
  Decoded out{prefix, {}};
  out.groups.reserve(data.size());
  for (char c : data) {
    const auto v = static_cast<std::uint8_t>(char_value(c));
    chk = polymod_step(chk, v);
    out.groups.push_back(v);
  }
  if (chk != CONSTANT) return std::nullopt;
  // The checksum groups had to go through the register but are not part of the payload.
  out.groups.resize(data.size() - CHECKSUM_LENGTH);
  return out;
}

std::vector<std::uint8_t> bytes_to_groups(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  out.reserve((bytes.size() * 8 + 4) / 5);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint8_t b : bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 31));
    }
  }
  // Left-over bits are padded with zeros on the right: FF 01 gives 31, 28 and 0, and its final 1
  // bit becomes 16.
  if (bits > 0) out.push_back(static_cast<std::uint8_t>((acc << (5 - bits)) & 31));
  return out;
}

std::vector<std::uint8_t> groups_to_bytes(std::span<const std::uint8_t> groups) {
  std::vector<std::uint8_t> out;
  out.reserve(groups.size() * 5 / 8);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint8_t g : groups) {
    // At most 7 bits wait from earlier rounds and 5 are added, so 12 bits are all that must be
    // kept.
    acc = ((acc << 5) | (g & 31)) & 0xfff;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
    }
  }
  return out;
}

}  // namespace qnmk::bech32m
