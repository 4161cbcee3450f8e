// The cost of a deposit: the finality digest (bound to the network's
// genesis id, built once per run) and the BLS signature over it; also the
// genesis block alone and the derivation of a finality key from its seed.
#include <benchmark/benchmark.h>

#include <vector>

#include "qnmk/consensus/finality.hpp"
#include "qnmk/consensus/genesis.hpp"
#include "qnmk/wallet_core/finality_key.hpp"

namespace {

using namespace qnmk;

const FinalitySecret& bench_key() {
  static const FinalitySecret key = *eip2333_finality_key(std::vector<std::uint8_t>(32, 0x42), 1, 0);
  return key;
}

void BM_GenesisBlock(benchmark::State& state) {
  const NetworkParams& params = network_params(Network::Testnet);
  for (auto _ : state) benchmark::DoNotOptimize(block_id(genesis_block(params)));
}
BENCHMARK(BM_GenesisBlock);

void BM_NetworkFfgDigest(benchmark::State& state) {
  const NetworkParams& params = network_params(Network::Testnet);
  Hash32 lock{};
  lock.fill(0xaa);
  const DepositPayload payload = deposit_payload(finality_public_key(bench_key()), lock, lock, 1000000000);
  for (auto _ : state) benchmark::DoNotOptimize(network_ffg_digest(params, DEPOSIT_MESSAGE, payload));
}
BENCHMARK(BM_NetworkFfgDigest);

void BM_BlsSign(benchmark::State& state) {
  Hash32 digest{};
  digest.fill(0x5a);
  for (auto _ : state) benchmark::DoNotOptimize(bls_sign(bench_key().scalar(), digest));
}
BENCHMARK(BM_BlsSign);

void BM_FinalityPublicKey(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(finality_public_key(bench_key()));
}
BENCHMARK(BM_FinalityPublicKey);

void BM_Eip2333FinalityKey(benchmark::State& state) {
  const std::vector<std::uint8_t> seed(32, 0x42);
  for (auto _ : state) benchmark::DoNotOptimize(eip2333_finality_key(seed, 1, 0));
}
BENCHMARK(BM_Eip2333FinalityKey);

}  // namespace
