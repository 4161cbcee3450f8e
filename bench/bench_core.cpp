// Amounts, addresses, transaction ids and input signing: the pieces every
// key and transaction command runs.
#include <benchmark/benchmark.h>

#include <vector>

#include "qnmk/consensus/address.hpp"
#include "qnmk/consensus/amount.hpp"
#include "qnmk/consensus/network.hpp"
#include "qnmk/consensus/transaction.hpp"
#include "qnmk/wallet_core/keys.hpp"

namespace {

using namespace qnmk;

// Puts k in the last of 32 bytes, so the big-endian secp256k1 scalar equals k; k must not be 0,
// which is no valid key on that curve.
SecpSecret small_secret(std::uint8_t k) {
  std::array<std::uint8_t, 32> b{};
  b[31] = k;
  return SecpSecret(b);
}

void BM_ParseAmount(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(parse_amount(" 20999999.12345678 "));
}
BENCHMARK(BM_ParseAmount);

void BM_AddressRoundTrip(benchmark::State& state) {
  Hash32 h{};
  // 37 is odd, so the products stay distinct modulo 256 and no two of the 32 bytes are equal: i =
  // 1 gives 37, i = 7 gives 259, stored as 3.
  for (std::size_t i = 0; i < 32; ++i) h[i] = static_cast<std::uint8_t>(i * 37);
  for (auto _ : state) {
    auto text = encode_address("tqnmk", h);
    benchmark::DoNotOptimize(decode_address("tqnmk", *text));
  }
}
BENCHMARK(BM_AddressRoundTrip);

Transaction sample_tx(std::size_t inputs, const SpendCondition& cond) {
  Transaction tx;
  for (std::size_t i = 0; i < inputs; ++i) {
    TxInput in;
    // The fill byte gives each input its own previous txid. It wraps at 256, so inputs stay
    // distinct only up to that count; the largest used here is 50.
    in.prevout.txid.fill(static_cast<std::uint8_t>(i));
    in.condition = cond;
    tx.inputs.push_back(in);
  }
  tx.outputs.push_back(TxOutput{1000, Hash32{}, output_lock::Staked{}});
  tx.outputs.push_back(TxOutput{2000, Hash32{}, output_lock::Plain{}});
  return tx;
}

void BM_Txid(benchmark::State& state) {
  const SpendCondition cond = single_key_condition(public_key_of(small_secret(1)));
  const Transaction tx = sample_tx(static_cast<std::size_t>(state.range(0)), cond);
  for (auto _ : state) benchmark::DoNotOptimize(txid(tx));
}
// One input against 50 shows how the cost of the id grows with the input list; the two outputs
// stay the same.
BENCHMARK(BM_Txid)->Arg(1)->Arg(50);

void BM_SignInput2of3(benchmark::State& state) {
  // All three secrets are handed over, though the condition asks for two signatures.
  const std::vector<SecpSecret> secrets{small_secret(3), small_secret(2), small_secret(1)};
  const SpendCondition cond =
      *key_set_condition(2, {public_key_of(secrets[0]), public_key_of(secrets[1]), public_key_of(secrets[2])});
  Transaction tx = sample_tx(1, cond);
  // The spent output is locked to the hash of the same condition the input carries, so the lock
  // and the condition that opens it belong together.
  const TxOutput spent{5000, lock_hash(cond), output_lock::Plain{}};
  const auto& params = network_params(Network::Testnet);
  for (auto _ : state) benchmark::DoNotOptimize(sign_input(tx, 0, spent, cond, secrets, params));
}
BENCHMARK(BM_SignInput2of3);

void BM_RandomSecret(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(random_secret());
}
BENCHMARK(BM_RandomSecret);

}  // namespace
