// Room messages: the cost of what team-sign does once per run, next to the
// Ed25519 operations it cannot avoid.
#include <benchmark/benchmark.h>

#include "qnmk/wire/room.hpp"
#include "team_key.hpp"

namespace {

using namespace qnmk;

// One four-byte UTF-8 code point, U+1F600, repeated 500 times: 500 code points but 2000 bytes.
std::string longest_text() {
  std::string s;
  for (int i = 0; i < 500; ++i) s += "\xF0\x9F\x98\x80";
  return s;
}

// The static is built on the first call and shared by the benchmarks after that, so signing loops
// don't derive the key again on each pass.
const Ed25519SigningKey& bench_key() {
  static const Ed25519SigningKey key = keytool::regtest_team_signing_key();
  return key;
}

void BM_Ed25519Sign(benchmark::State& state) {
  const std::string text = longest_text();
  // The span only borrows the bytes of text, which must therefore outlive the loop.
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  for (auto _ : state) benchmark::DoNotOptimize(bench_key().sign(bytes));
}
BENCHMARK(BM_Ed25519Sign);

void BM_SignLongestPost(benchmark::State& state) {
  const UnsignedRoomMessage u{room_body::Post{longest_text()}, 1'800'000'000, Network::Regtest, Channel::Dev};
  for (auto _ : state) benchmark::DoNotOptimize(sign_room_message(u, bench_key()));
}
BENCHMARK(BM_SignLongestPost);

void BM_CheckLongestPost(benchmark::State& state) {
  const UnsignedRoomMessage u{room_body::Post{longest_text()}, 1'800'000'000, Network::Regtest, Channel::Dev};
  // Signed and encoded once before the loop, so only the check is timed. The check gets the same
  // network, channel and time as the message was made with.
  const Bytes b = encode_room_message(sign_room_message(u, bench_key()));
  for (auto _ : state) {
    auto r = check_room_message(b, Network::Regtest, Channel::Dev, 1'800'000'000, std::nullopt);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CheckLongestPost);

void BM_PreparePostText(benchmark::State& state) {
  std::string text;
  // Each of the 20 lines has leading spaces, an e with the combining accent U+0301 twice, a
  // three-byte symbol and a CRLF ending.
  for (int i = 0; i < 20; ++i) text += "  some words e\xCC\x81\xCC\x81 \xE2\x9C\x85 and more\r\n";
  for (auto _ : state) benchmark::DoNotOptimize(prepare_post_text(text));
}
BENCHMARK(BM_PreparePostText);

void BM_PostTextOkLongest(benchmark::State& state) {
  const std::string text = longest_text();
  for (auto _ : state) benchmark::DoNotOptimize(post_text_ok(text));
}
BENCHMARK(BM_PostTextOkLongest);

void BM_RegtestKeyDerivation(benchmark::State& state) {
  // Calls the derivation directly, since bench_key() would return its stored key and hide the
  // cost.
  for (auto _ : state) benchmark::DoNotOptimize(keytool::regtest_team_signing_key());
}
BENCHMARK(BM_RegtestKeyDerivation);

}  // namespace
