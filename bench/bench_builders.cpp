// The two transaction builders. A stake costs its BLS deposit signatures
// (one per distinct finality key, however many stakes carry it) plus one
// ECDSA signature per input; a record transaction costs one ECDSA signature
// for the record and one per input. Coins that are listed but not taken
// cost only their place in the sort.
#include <benchmark/benchmark.h>

#include <vector>

#include "coins.hpp"
#include "node_record.hpp"
#include "qnmk/wallet_core/finality_key.hpp"
#include "qnmk/wallet_core/keys.hpp"
#include "qnmk/wallet_core/node_key.hpp"
#include "staking.hpp"

namespace {

using namespace qnmk;
using namespace qnmk::keytool;

SecpSecret secret_of(std::uint8_t last) {
  std::array<std::uint8_t, 32> b{};
  b[31] = last;
  return SecpSecret(b);
}

std::vector<Coin> coins_of(std::size_t n, Amount amount) {
  std::vector<Coin> coins;
  coins.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    Hash32 txid{};
    txid[0] = static_cast<std::uint8_t>(i);
    txid[1] = static_cast<std::uint8_t>(i >> 8);
    txid[2] = static_cast<std::uint8_t>(i >> 16);
    coins.push_back(Coin{txid, static_cast<std::uint32_t>(i), amount});
  }
  return coins;
}

std::vector<FinalitySecret> finality_keys(std::size_t n) {
  std::vector<FinalitySecret> keys;
  keys.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    keys.push_back(*eip2333_finality_key(std::vector<std::uint8_t>(32, static_cast<std::uint8_t>(i + 1)), 1, 0));
  }
  return keys;
}

PublicKey33 voter() {
  PublicKey33 v{};
  v.fill(0xab);
  v[0] = 0x02;
  return v;
}

// Args: stakes, finality keys, coins, each coin's amount in base units.
void BM_BuildStake(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  const std::vector<FinalitySecret> keys = finality_keys(static_cast<std::size_t>(state.range(1)));
  const std::vector<Coin> coins = coins_of(static_cast<std::size_t>(state.range(2)), state.range(3));
  const SecpSecret payer = secret_of(7);
  const StakeRequest req{coins, keys, payer, 10 * COIN, DEFAULT_FEE_RATE, count, Network::Regtest, voter()};
  std::size_t inputs = 0;
  for (auto _ : state) {
    auto built = build_stake_transaction(req);
    if (!built) {
      state.SkipWithError(built.error().text().c_str());
      return;
    }
    inputs = built->transaction.inputs.size();
    benchmark::DoNotOptimize(built);
  }
  state.counters["inputs"] = static_cast<double>(inputs);
}
BENCHMARK(BM_BuildStake)
    ->ArgNames({"stakes", "keys", "coins", "amount"})
    ->Args({3, 1, 1, 1000 * COIN})
    ->Args({50, 1, 1, 1000 * COIN})
    ->Args({50, 50, 1, 1000 * COIN})
    // 1000 coins of 0.0031 QNMK: about 970 are taken for 3 stakes of 10.
    ->Args({3, 1, 1000, 3100000})
    ->Unit(benchmark::kMillisecond);

// Args: coins, each coin's amount, fee rate.
void BM_BuildRecord(benchmark::State& state) {
  const std::vector<Coin> coins = coins_of(static_cast<std::size_t>(state.range(0)), state.range(1));
  const auto rate = static_cast<std::uint64_t>(state.range(2));
  const SecpSecret payer = secret_of(7);
  const NodeKey node = node_key_from_secret(2, secret_of(3));
  SnRecord record;
  record.action = SnRecordAction::Register;
  record.node_key = node.public_key;
  record.seq = 1;
  record.expiry_height = 110;
  record.reward_lock.fill(0x99);
  record.name.assign(20, 'n');
  std::size_t inputs = 0;
  for (auto _ : state) {
    auto built = build_record_transaction(Network::Regtest, record_source::NodeKey{&node}, record, payer, coins, rate);
    if (!built) {
      state.SkipWithError(built.error().text().c_str());
      return;
    }
    inputs = built->transaction.inputs.size();
    benchmark::DoNotOptimize(built);
  }
  state.counters["inputs"] = static_cast<double>(inputs);
}
BENCHMARK(BM_BuildRecord)
    ->ArgNames({"coins", "amount", "rate"})
    ->Args({1, 100000, 2})
    // 1000 small coins, of which one pays the fee.
    ->Args({1000, 100000, 2})
    // 1000 coins worth barely more than the fee of their own input: the
    // fee loop takes one more each round, 119 in all; only the last round
    // is signed.
    ->Args({1000, 146, 1})
    ->Unit(benchmark::kMillisecond);

// The unit of the input cost: one input's ECDSA signature (with the key
// derivation that finds the signing key).
void BM_SignOneInput(benchmark::State& state) {
  const SecpSecret payer = secret_of(7);
  const Owner owner = owner_of(payer);
  const std::vector<Coin> coins = coins_of(1, COIN);
  Transaction tx;
  tx.inputs.push_back(unsigned_input_for_coin(coins[0], owner.condition));
  tx.outputs.push_back(TxOutput{COIN - 1000, owner.lock, output_lock::Plain{}});
  const Hash32 id = txid(tx);
  const SecpSecret secrets[] = {payer};
  for (auto _ : state) {
    auto s = sign_input_with_txid(tx, 0, id, spent_output_for_coin(coins[0], owner.lock), owner.condition, secrets,
                                  network_params(Network::Regtest));
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_SignOneInput)->Unit(benchmark::kMicrosecond);

}  // namespace
