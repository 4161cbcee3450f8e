// The byte codec: the strict little-endian binary encoding of chain records,
// digest preimages and room messages.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qnmk {

struct CodecError {
  enum class Kind : std::uint8_t { UnexpectedEnd, LengthOverMax, TrailingBytes, InvalidValue };
  Kind kind = Kind::UnexpectedEnd;
  std::uint64_t len = 0;       // LengthOverMax
  std::uint64_t max = 0;       // LengthOverMax
  const char* what = nullptr;  // InvalidValue: the decoder's fixed text

  static CodecError unexpected_end() { return {Kind::UnexpectedEnd}; }
  static CodecError length_over_max(std::uint64_t len, std::uint64_t max) {
    return {Kind::LengthOverMax, len, max};
  }
  static CodecError trailing_bytes() { return {Kind::TrailingBytes}; }
  static CodecError invalid_value(const char* what) { return {Kind::InvalidValue, 0, 0, what}; }

  bool operator==(const CodecError& o) const;
};

// "unexpected end of input", "length {} exceeds maximum {}",
// "trailing bytes after value", "invalid value: {}".
std::string display_codec_error(const CodecError& e);

template <typename T>
using CodecResult = std::expected<T, CodecError>;

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// A read cursor over bytes the caller owns. Reads consume from the front and
// fail with UnexpectedEnd when too few bytes are left.
class Reader {
 public:
  explicit Reader(ByteView data) noexcept : data_(data) {}

  std::size_t remaining() const noexcept { return data_.size() - pos_; }
  std::size_t position() const noexcept { return pos_; }

  CodecResult<std::uint8_t> read_u8();
  CodecResult<std::uint16_t> read_u16();
  CodecResult<std::uint32_t> read_u32();
  CodecResult<std::uint64_t> read_u64();
  // The next n bytes, lent as a view into the input.
  CodecResult<ByteView> read_exact(std::size_t n);
  // A u32 length L (L > max: LengthOverMax), then L bytes copied out.
  CodecResult<Bytes> read_bytes(std::uint64_t max);

  template <std::size_t N>
  CodecResult<std::array<std::uint8_t, N>> read_array() {
    auto view = read_exact(N);
    if (!view) return std::unexpected(view.error());
    std::array<std::uint8_t, N> out;
    for (std::size_t i = 0; i < N; ++i) out[i] = (*view)[i];
    return out;
  }

 private:
  ByteView data_;
  std::size_t pos_ = 0;
};

// A growable output buffer; encoders only append.
class Writer {
 public:
  Writer() = default;
  explicit Writer(std::size_t reserve) { buf_.reserve(reserve); }
  // A writer that keeps no bytes, only their number: the size() of an
  // encoding without holding it (bytes() stays empty).
  static Writer counting() {
    Writer w;
    w.counting_ = true;
    return w;
  }
  // A writer that holds only about `piece` bytes: whenever that many have
  // gathered they are handed to `sink`, in order; flush() hands over the
  // rest. For encodings written out as they are made, never held whole.
  using Sink = std::function<void(ByteView)>;
  Writer(Sink sink, std::size_t piece) : sink_(std::move(sink)), piece_(piece) { buf_.reserve(piece); }
  void flush() {
    if (!sink_ || buf_.empty()) return;
    sink_(buf_);
    counted_ += buf_.size();
    buf_.clear();
  }

  void write_u8(std::uint8_t v) {
    if (counting_) {
      ++counted_;
      return;
    }
    buf_.push_back(v);
    if (sink_ && buf_.size() >= piece_) flush();
  }
  void write_u16(std::uint16_t v);
  void write_u32(std::uint32_t v);
  void write_u64(std::uint64_t v);
  void write_hash(const std::array<std::uint8_t, 32>& h) { write_array(h); }
  void write_array(ByteView bytes) {
    if (counting_) {
      counted_ += bytes.size();
      return;
    }
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
    if (sink_ && buf_.size() >= piece_) flush();
  }
  // The count as a u32, saturating at 0xFFFFFFFF.
  void write_count(std::size_t n);
  // The length as a saturating u32, then every byte.
  void write_bytes(ByteView bytes);

  const Bytes& bytes() const noexcept { return buf_; }
  // Every byte written so far, handed over or not.
  std::size_t size() const noexcept { return counting_ ? counted_ : counted_ + buf_.size(); }
  Bytes take() noexcept { return std::move(buf_); }

 private:
  Bytes buf_;
  bool counting_ = false;
  std::size_t counted_ = 0;  // counting: every byte; with a sink: those handed over
  Sink sink_;
  std::size_t piece_ = 0;
};

// Runs `encode(value, writer)` into a new Writer and returns the bytes.
template <typename T, typename Encode>
Bytes encode_to_vec(const T& value, Encode&& encode) {
  Writer w;
  encode(value, w);
  return w.take();
}

// Runs `decode(reader)` over the whole input; bytes left over after a value
// that decoded give TrailingBytes. A decoder failure takes precedence.
template <typename Decode>
auto decode_all(ByteView bytes, Decode&& decode) -> decltype(decode(std::declval<Reader&>())) {
  Reader r(bytes);
  auto value = decode(r);
  if (!value) return value;
  if (r.remaining() != 0) return std::unexpected(CodecError::trailing_bytes());
  return value;
}

}  // namespace qnmk
