/*
 * Reads and writes little-endian integers and byte strings with a u32 length in front, and
 * compares and words the errors of reading. Integer reads and read_exact check the bytes left
 * before moving the position, so when they fail the reader stays where it was. Writes report no
 * error and all go through write_array.
 */
#include "qnmk/common/codec.hpp"

#include <cstring>
#include <limits>

namespace qnmk {

bool CodecError::operator==(const CodecError& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::LengthOverMax: return len == o.len && max == o.max;
    // Compares the text, not the pointers; null counts as empty.
    case Kind::InvalidValue: return std::strcmp(what ? what : "", o.what ? o.what : "") == 0;
    default: return true;
  }
}

std::string display_codec_error(const CodecError& e) {
  switch (e.kind) {
    case CodecError::Kind::UnexpectedEnd: return "unexpected end of input";
    case CodecError::Kind::LengthOverMax:
      return "length " + std::to_string(e.len) + " exceeds maximum " + std::to_string(e.max);
    case CodecError::Kind::TrailingBytes: return "trailing bytes after value";
    case CodecError::Kind::InvalidValue: return std::string("invalid value: ") + (e.what ? e.what : "");
  }
  return {};
}

namespace {

template <typename T>
CodecResult<T> read_le(ByteView data, std::size_t& pos) {
  // Cannot wrap as long as pos is at most data.size().
  if (data.size() - pos < sizeof(T)) return std::unexpected(CodecError::unexpected_end());
  T v = 0;
  // Lowest byte first: the bytes 34 12 (hex) read as u16 give 0x34 | 0x12 << 8 = 0x1234.
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(data[pos + i]) << (8 * i));
  pos += sizeof(T);
  return v;
}

template <typename T>
void write_le(Writer& w, T v) {
  std::array<std::uint8_t, sizeof(T)> le;
  for (std::size_t i = 0; i < sizeof(T); ++i) le[i] = static_cast<std::uint8_t>(v >> (8 * i));
  w.write_array(le);
}

}  // namespace

CodecResult<std::uint8_t> Reader::read_u8() { return read_le<std::uint8_t>(data_, pos_); }
CodecResult<std::uint16_t> Reader::read_u16() { return read_le<std::uint16_t>(data_, pos_); }
CodecResult<std::uint32_t> Reader::read_u32() { return read_le<std::uint32_t>(data_, pos_); }
CodecResult<std::uint64_t> Reader::read_u64() { return read_le<std::uint64_t>(data_, pos_); }

CodecResult<ByteView> Reader::read_exact(std::size_t n) {
  if (remaining() < n) return std::unexpected(CodecError::unexpected_end());
  // A view into the reader's data, not a copy.
  ByteView out = data_.subspan(pos_, n);
  pos_ += n;
  return out;
}

CodecResult<Bytes> Reader::read_bytes(std::uint64_t max) {
  auto len = read_u32();
  if (!len) return std::unexpected(len.error());
  // The length is held to max, then to the bytes left, before the copy is allocated, so a short
  // input cannot force a large allocation. On either failure the four length bytes stay consumed.
  if (*len > max) return std::unexpected(CodecError::length_over_max(*len, max));
  auto view = read_exact(*len);
  if (!view) return std::unexpected(view.error());
  return Bytes(view->begin(), view->end());
}

void Writer::write_u16(std::uint16_t v) { write_le(*this, v); }
void Writer::write_u32(std::uint32_t v) { write_le(*this, v); }
void Writer::write_u64(std::uint64_t v) { write_le(*this, v); }

void Writer::write_count(std::size_t n) {
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Saturates at 4294967295; a bare cast would turn 4294967296 into 0.
  write_u32(static_cast<std::uint32_t>(n > kMax ? kMax : n));
}

void Writer::write_bytes(ByteView bytes) {
  write_count(bytes.size());
  write_array(bytes);
}

}  // namespace qnmk
