// The cost of a new encrypted node key: the file key's derivation at the
// new-file settings (Argon2id 64 MiB, 3 passes, 1 lane, then HKDF) and the
// raw libsodium Argon2id it rests on. The whole new-node-key and
// encrypt-node-key commands are timed against that Argon2id, process
// against process, by qnmk_bench_compare (scripts/bench).
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "qnmk/wallet_core/node_key_file.hpp"

namespace {

using namespace qnmk;
using Clock = std::chrono::steady_clock;

constexpr const char* kPassword = "bench password";

double raw_argon2id_seconds() {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  std::array<std::uint8_t, 16> salt{};
  salt.fill(0x42);
  std::array<std::uint8_t, 32> out{};
  const auto start = Clock::now();
  const int rc = crypto_pwhash(out.data(), out.size(), kPassword, std::strlen(kPassword), salt.data(),
                               NEW_FILE_KDF_PARAMS.t_cost, std::size_t{NEW_FILE_KDF_PARAMS.m_cost} * 1024,
                               crypto_pwhash_ALG_ARGON2ID13);
  const auto end = Clock::now();
  benchmark::DoNotOptimize(out);
  if (rc != 0) std::abort();
  return std::chrono::duration<double>(end - start).count();
}

void BM_RawLibsodiumArgon2id(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(raw_argon2id_seconds());
}
BENCHMARK(BM_RawLibsodiumArgon2id)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_DeriveFileKey(benchmark::State& state) {
  std::array<std::uint8_t, 16> salt{};
  salt.fill(0x42);
  for (auto _ : state) {
    auto key = derive_file_key(kPassword, salt, NEW_FILE_KDF_PARAMS);
    if (!key) state.SkipWithError("derive_file_key failed");
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_DeriveFileKey)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
