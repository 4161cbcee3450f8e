// The codec's Reader and decode_all against a model of the format: the
// first byte says how many of the following bytes are a script of reads,
// the rest is the input they read. Every read is checked against the bytes
// it should take, and writing the values back must give the bytes consumed.
#include <array>
#include <cstdint>
#include <algorithm>
#include <limits>
#include <optional>

#include "fuzz_check.hpp"
#include "qnmk/common/codec.hpp"

using namespace qnmk;
using qnmk::fuzz::le32_at;

namespace {

constexpr std::array<std::uint64_t, 8> kMaxima{0, 1, 4, 32, 64, 2000, 0xFFFFFFFF,
                                               std::numeric_limits<std::uint64_t>::max()};

std::uint64_t le_at(ByteView b, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(b[at + i]) << (8 * i);
  return v;
}

// Runs the script over the input. Returns the error of the first failed
// read (none when all passed); `w` gets every value read, written back.
std::optional<CodecError> run_script(ByteView script, ByteView input, Reader& r, Writer& w) {
  std::size_t pos = 0;  // the model's cursor
  auto short_of = [&](std::size_t n) { return input.size() - pos < n; };
  for (const std::uint8_t op : script) {
    FUZZ_CHECK(r.position() == pos && r.remaining() == input.size() - pos);
    const unsigned param = op >> 3;
    switch (op & 7) {
      case 0: case 1: case 2: case 3: {
        const std::size_t width = std::size_t{1} << (op & 7);
        std::optional<CodecError> error;
        std::uint64_t got = 0;
        if (width == 1) { auto v = r.read_u8(); if (v) got = *v; else error = v.error(); }
        if (width == 2) { auto v = r.read_u16(); if (v) got = *v; else error = v.error(); }
        if (width == 4) { auto v = r.read_u32(); if (v) got = *v; else error = v.error(); }
        if (width == 8) { auto v = r.read_u64(); if (v) got = *v; else error = v.error(); }
        if (short_of(width)) {
          FUZZ_CHECK(error && *error == CodecError::unexpected_end());
          return error;
        }
        FUZZ_CHECK(!error && got == le_at(input, pos, width));
        if (width == 1) w.write_u8(static_cast<std::uint8_t>(got));
        if (width == 2) w.write_u16(static_cast<std::uint16_t>(got));
        if (width == 4) w.write_u32(static_cast<std::uint32_t>(got));
        if (width == 8) w.write_u64(got);
        pos += width;
        break;
      }
      case 4: {  // read_exact of up to 31 bytes
        auto v = r.read_exact(param);
        if (short_of(param)) {
          FUZZ_CHECK(!v && v.error() == CodecError::unexpected_end());
          return v.error();
        }
        FUZZ_CHECK(v && v->size() == param && v->data() == input.data() + pos);
        w.write_array(*v);
        pos += param;
        break;
      }
      case 5: {  // read_bytes with one of the maxima
        const std::uint64_t max = kMaxima[param % kMaxima.size()];
        auto v = r.read_bytes(max);
        if (short_of(4)) {
          FUZZ_CHECK(!v && v.error() == CodecError::unexpected_end());
          return v.error();
        }
        const std::uint64_t len = le32_at(input, pos);
        if (len > max) {
          FUZZ_CHECK(!v && v.error() == CodecError::length_over_max(len, max));
          return v.error();
        }
        if (input.size() - pos - 4 < len) {
          FUZZ_CHECK(!v && v.error() == CodecError::unexpected_end());
          return v.error();
        }
        FUZZ_CHECK(v && v->size() == len && std::equal(v->begin(), v->end(), input.begin() + pos + 4));
        w.write_bytes(*v);
        pos += 4 + len;
        break;
      }
      case 6: case 7: {
        std::optional<CodecError> error;
        const std::size_t n = (op & 7) == 6 ? 32 : 64;
        if (n == 32) { auto v = r.read_array<32>(); if (v) w.write_array(*v); else error = v.error(); }
        else { auto v = r.read_array<64>(); if (v) w.write_array(*v); else error = v.error(); }
        if (short_of(n)) {
          FUZZ_CHECK(error && *error == CodecError::unexpected_end());
          return error;
        }
        FUZZ_CHECK(!error);
        pos += n;
        break;
      }
    }
  }
  FUZZ_CHECK(r.position() == pos);
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t script_len = std::min<std::size_t>(data[0], size - 1);
  const ByteView script(data + 1, script_len);
  const ByteView input(data + 1 + script_len, size - 1 - script_len);

  Reader r(input);
  Writer w;
  const auto error = run_script(script, input, r, w);
  if (!error) {
    // Canonical: what was read, written back, is the bytes it was read from.
    FUZZ_CHECK(w.size() == r.position());
    FUZZ_CHECK(std::equal(w.bytes().begin(), w.bytes().end(), input.begin()));
  } else {
    FUZZ_CHECK(!display_codec_error(*error).empty());
  }

  // decode_all over the same script: the decoder's failure first, then
  // leftovers.
  auto decoded = decode_all(input, [&](Reader& rr) -> CodecResult<std::size_t> {
    Writer unused;
    if (auto e = run_script(script, input, rr, unused)) return std::unexpected(*e);
    return rr.position();
  });
  if (error) {
    FUZZ_CHECK(!decoded && decoded.error() == *error);
  } else if (r.remaining() != 0) {
    FUZZ_CHECK(!decoded && decoded.error() == CodecError::trailing_bytes());
  } else {
    FUZZ_CHECK(decoded && *decoded == input.size());
  }
  return 0;
}
