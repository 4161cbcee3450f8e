/*
 * Checks that staking transactions get the right coins, outputs, signatures and fee, first by
 * calling build_stake_transaction and then by running the tool's stake and new-finality-seed
 * commands. A Fixture turns a payer, keys and coins into a request, and expect_valid verifies the
 * signatures of a successful result with secp256k1 and blst. reference_stake is a plain second
 * form of the coin and fee loop, and the builder must agree with it on results and on error texts.
 * The command tests write input files to a temporary directory, and where a transaction is printed
 * in full they build the same one here and compare the bytes.
 */
#include <blst.h>
#include <gtest/gtest.h>
#include <secp256k1.h>

#include <algorithm>
#include <string>
#include <vector>

#include "coins.hpp"
#include "keytool/fixtures.hpp"
#include "keytool/tool_runner.hpp"
#include "qnmk/common/hex.hpp"
#include "qnmk/consensus/finality.hpp"
#include "qnmk/wallet_core/finality_key.hpp"
#include "qnmk/wallet_core/keys.hpp"
#include "staking.hpp"

namespace qnmk::keytool {
namespace {

using test::coin;
using test::run_tool;
using test::secret_of;
using test::TempDir;

// A seed of 32 equal bytes, so a given fill stands for the same key in every test. The arguments 1
// and 0 must stay those the tool uses for its seed files, because the command tests rebuild the
// tool's keys with the same pair. The result is dereferenced unchecked, which relies on a 32-byte
// seed being accepted.
FinalitySecret finality_of(std::uint8_t fill) {
  std::vector<std::uint8_t> seed(32, fill);
  return *eip2333_finality_key(seed, 1, 0);
}

// The bytes are 02 and then 32 times ab, the shape of a compressed public key. No secret belongs
// to it here and none is needed: the tests only look for it, unchanged, as the voting_key of each
// stake.
PublicKey33 voter() {
  PublicKey33 v{};
  v.fill(0xab);
  v[0] = 0x02;
  return v;
}

// Length in bytes of the full encoding, signatures included. A fee rate is multiplied by this
// size, so it must be taken from a signed transaction; measured before signing it would come out
// too small.
std::size_t full_size(const Transaction& tx) {
  Writer w;
  encode_tx_full(tx, w);
  return w.size();
}

// The tests work out the fee paid as the value of the spent coins less this sum, which checks the
// builder's own fee figure independently.
Amount total_out(const Transaction& tx) {
  Amount sum = 0;
  for (const TxOutput& o : tx.outputs) sum += o.amount;
  return sum;
}

// Checks the signatures of a built staking transaction with the libraries
// directly: every input's ECDSA signature over its digest, every deposit's
// BLS signature over the network-bound deposit digest.
void expect_valid(const Transaction& tx, const std::vector<const Coin*>& spent, const SecpSecret& payer,
                  Network network) {
  const NetworkParams& params = network_params(network);
  const Owner owner = owner_of(payer);
  const Hash32 id = txid(tx);
  // Inputs and coins are paired by index, so the caller lists the coins in the order they were
  // selected, not the order they were given in. A failing ASSERT leaves only this helper: the
  // calling test is marked failed but runs on.
  ASSERT_EQ(tx.inputs.size(), spent.size());
  // The static context is enough to parse and verify; signing or deriving a public key would need
  // a created one.
  const secp256k1_context* ctx = secp256k1_context_static;
  for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
    const TxInput& in = tx.inputs[i];
    EXPECT_EQ(in.prevout, (OutPoint{spent[i]->txid, spent[i]->vout}));
    EXPECT_EQ(in.condition, owner.condition);
    ASSERT_EQ(in.signatures.size(), 1u);
    // The digest is made from the network's magic, the txid, the input's index and the output
    // being spent. A signature made for another network, position or amount therefore fails the
    // check below.
    const Hash32 digest = sighash(params.magic, id, static_cast<std::uint32_t>(i),
                                  TxOutput{spent[i]->amount, owner.lock, output_lock::Plain{}});
    secp256k1_pubkey pk;
    ASSERT_TRUE(secp256k1_ec_pubkey_parse(ctx, &pk, owner.condition.keys[0].data(), 33));
    secp256k1_ecdsa_signature sig;
    ASSERT_TRUE(secp256k1_ecdsa_signature_parse_compact(ctx, &sig, in.signatures[0].signature.data()));
    // The library accepts only signatures with a low S here, so a pass also shows that the signer
    // puts them in that form.
    EXPECT_TRUE(secp256k1_ecdsa_verify(ctx, &sig, digest.data(), &pk)) << "input " << i;
  }
  for (const TxOutput& out : tx.outputs) {
    EXPECT_EQ(out.lock, owner.lock);
    // A change output is Plain, so get_if gives null and there is no deposit to check. The lock
    // test above has already run for it, which proves the change goes back to the payer.
    const auto* staked = std::get_if<output_lock::Staked>(&out.output_lock);
    if (!staked) continue;
    EXPECT_EQ(staked->owner_lock, owner.lock);
    // The owner's lock is passed twice because these stakes are both owned by and rewarding the
    // paying address. The amount goes into the payload too, so the signature holds for a stake of
    // this size only.
    const auto payload = deposit_payload(staked->finality_key, owner.lock, owner.lock, out.amount);
    const Hash32 digest = network_ffg_digest(params, "deposit", payload);
    blst_p1_affine pk;
    blst_p2_affine sig;
    ASSERT_EQ(blst_p1_uncompress(&pk, staked->finality_key.data()), BLST_SUCCESS);
    ASSERT_EQ(blst_p2_uncompress(&sig, staked->deposit_signature.data()), BLST_SUCCESS);
    // The flag `true` selects hashing to the curve rather than the shorter encoding. It and the
    // domain tag must equal what the signer used, or a good signature fails. The closing null and
    // 0 mean that no augmentation bytes are put before the message.
    EXPECT_EQ(blst_core_verify_pk_in_g1(&pk, &sig, true, digest.data(), digest.size(),
                                        reinterpret_cast<const std::uint8_t*>(BLS_POP_DST.data()),
                                        BLS_POP_DST.size(), nullptr, 0),
              BLST_SUCCESS);
  }
}

// Keys and coins start empty and each test fills in what it needs. The payer is secret 7, the same
// one StakeFiles writes to its key file, so both halves of the tests spend from one address.
struct Fixture {
  SecpSecret payer = secret_of(7);
  std::vector<FinalitySecret> keys;
  std::vector<Coin> coins;

  // StakeRequest is filled by position, and its order differs from that of these parameters:
  // amount, then rate, then count.
  StakeRequest request(std::uint32_t count, Amount amount, std::uint64_t rate = DEFAULT_FEE_RATE,
                       Network network = Network::Regtest) const {
    return StakeRequest{coins, keys, payer, amount, rate, count, network, voter()};
  }
};

TEST(StakeBuilder, TakesCoinsLargestFirstAndPaysChange) {
  Fixture f;
  f.keys.push_back(finality_of(1));
  f.coins = {coin(1, 20 * COIN), coin(2, 30 * COIN), coin(3, 20 * COIN)};
  auto built = build_stake_transaction(f.request(3, 10 * COIN));
  ASSERT_TRUE(built) << built.error().report();
  const Transaction& tx = built->transaction;
  EXPECT_EQ(tx.version, 2u);
  EXPECT_TRUE(tx.extensions.empty());
  // 30 covers the stakes but not the fee; the next largest (the first 20) is added.
  expect_valid(tx, {&f.coins[1], &f.coins[0]}, f.payer, Network::Regtest);
  ASSERT_EQ(tx.outputs.size(), 4u);
  const BlsPublicKey pk = finality_public_key(f.keys[0]);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(tx.outputs[i].amount, 10 * COIN);
    const auto& staked = std::get<output_lock::Staked>(tx.outputs[i].output_lock);
    EXPECT_EQ(staked.voting_key, voter());
    EXPECT_EQ(staked.finality_key, pk);
  }
  EXPECT_TRUE(std::holds_alternative<output_lock::Plain>(tx.outputs[3].output_lock));
  // The coins hold 70 QNMK but only the 30 and the first 20 are spent, so the fee is what the
  // outputs leave of 50. With a change output taking up the rest, the fee is exactly size times
  // rate.
  EXPECT_EQ(built->fee, 50 * COIN - total_out(tx));
  EXPECT_EQ(built->fee, full_size(tx) * DEFAULT_FEE_RATE);
}

TEST(StakeBuilder, OneFinalityKeyPerStake) {
  Fixture f;
  for (std::uint8_t i = 1; i <= 3; ++i) f.keys.push_back(finality_of(i));
  f.coins = {coin(1, 100 * COIN)};
  auto built = build_stake_transaction(f.request(3, 10 * COIN, 1));
  ASSERT_TRUE(built) << built.error().report();
  // With as many keys as stakes, stake i gets key i. A single key serves every stake, as in the
  // test above, and any other number is refused.
  for (int i = 0; i < 3; ++i) {
    const auto& staked = std::get<output_lock::Staked>(built->transaction.outputs[i].output_lock);
    EXPECT_EQ(staked.finality_key, finality_public_key(f.keys[i]));
  }
  expect_valid(built->transaction, {&f.coins[0]}, f.payer, Network::Regtest);

  // On testnet the inputs and deposits are signed for testnet.
  auto testnet = build_stake_transaction(f.request(3, 10 * COIN, 1, Network::Testnet));
  ASSERT_TRUE(testnet) << testnet.error().report();
  expect_valid(testnet->transaction, {&f.coins[0]}, f.payer, Network::Testnet);
}

TEST(StakeBuilder, ExactCoverageHasNoChangeOutput) {
  Fixture f;
  f.keys.push_back(finality_of(1));
  // The loop settles on the fee of the transaction with its change output;
  // a coin worth exactly the stake and that fee leaves no change, and the
  // fee paid stays above what the smaller transaction needs.
  f.coins = {coin(1, 20 * COIN)};
  // The 20 QNMK coin leaves change, so `fee` is the price of a transaction with two outputs. The
  // second build starts with a fee of 0 and change equal to `fee`, measures two outputs and asks
  // for exactly `fee`. The next round has change 0, drops that output and needs less than it
  // already pays. The fee isn't lowered to match, since that would bring the change output back.
  auto probe = build_stake_transaction(f.request(1, 10 * COIN));
  ASSERT_TRUE(probe) << probe.error().report();
  ASSERT_EQ(probe->transaction.outputs.size(), 2u);
  const Amount fee = probe->fee;
  f.coins = {coin(1, 10 * COIN + fee)};
  auto built = build_stake_transaction(f.request(1, 10 * COIN));
  ASSERT_TRUE(built) << built.error().report();
  EXPECT_EQ(built->transaction.outputs.size(), 1u);
  EXPECT_EQ(built->fee, fee);
  EXPECT_GT(built->fee, full_size(built->transaction) * DEFAULT_FEE_RATE);
  expect_valid(built->transaction, {&f.coins[0]}, f.payer, Network::Regtest);
  // One unit less can't pay that fee and there is no other coin.
  f.coins = {coin(1, 10 * COIN + fee - 1)};
  auto short_by_one = build_stake_transaction(f.request(1, 10 * COIN));
  ASSERT_FALSE(short_by_one);
  EXPECT_EQ(short_by_one.error().text(), "the address's spendable coins (" + format_amount(10 * COIN + fee - 1) +
                                             " QNMK) don't cover 1 stake(s) of 10 QNMK and the fee");
}

TEST(StakeBuilder, Refusals) {
  Fixture f;
  f.keys = {finality_of(1), finality_of(2)};
  f.coins = {coin(1, 5 * COIN)};
  struct Case {
    StakeRequest req;
    std::string message;
  };
  // One key and no coins: the key count passes for three stakes, so the shortage of coins is what
  // gets reported, with a total of 0.
  Fixture one;
  one.keys.push_back(finality_of(1));
  // Several rows break more than one rule and so fix the order of the checks. With two keys, 0 or
  // 51 stakes report the count. An amount of 999999999 units, one short of 10 QNMK, is reported
  // although two keys don't fit three stakes. Twice 0x8000000000000000 is 2^64, one more than 64
  // bits can hold, and is reported before the 5 QNMK of coins are found too small.
  const std::vector<Case> cases = {
      {f.request(3, 10 * COIN, 2, Network::Mainnet), "`stake` is for test networks: on mainnet, stake from the wallet"},
      {f.request(0, 10 * COIN), "--count must be 1 to 50"},
      {f.request(51, 10 * COIN), "--count must be 1 to 50"},
      {f.request(3, 999999999), "each stake needs at least 10 QNMK on regtest"},
      {f.request(3, 999999999, 2, Network::Testnet), "each stake needs at least 10 QNMK on testnet"},
      {f.request(3, 10 * COIN), "give one --finality-seed for every stake, or one for all (2 given for 3 stakes)"},
      {one.request(3, 10 * COIN),
       "the address's spendable coins (0 QNMK) don't cover 3 stake(s) of 10 QNMK and the fee"},
      {f.request(2, 10 * COIN),
       "the address's spendable coins (5 QNMK) don't cover 2 stake(s) of 10 QNMK and the fee"},
      {f.request(2, 0x8000000000000000ull), "the stakes add up past the supply"},
  };
  for (const Case& c : cases) {
    auto r = build_stake_transaction(c.req);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().text(), c.message);
    // The message stands alone; the command would print any causes under a "Caused by:" heading.
    EXPECT_TRUE(r.error().causes().empty());
  }
  // The bounds themselves pass: 50 stakes of exactly the minimum.
  one.coins = {coin(1, 1000 * COIN)};
  auto fifty = build_stake_transaction(one.request(50, 10 * COIN));
  ASSERT_TRUE(fifty) << fifty.error().report();
  EXPECT_EQ(fifty->transaction.outputs.size(), 51u);
}

TEST(StakeBuilder, CoinSumsAndFeeProductsThatOverflow) {
  Fixture f;
  f.keys.push_back(finality_of(1));
  f.coins = {coin(1, 0xFFFFFFFFFFFFFFF0ull), coin(2, 0x20)};
  // The first coin covers the stake but the fee can't be paid from what is
  // left; adding the second overflows.
  auto r = build_stake_transaction(f.request(1, 0xFFFFFFFFFFFFFFF0ull - 10));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "the coins add up past the supply");

  f.coins = {coin(1, 1000 * COIN)};
  // At the largest 64-bit rate, any size of two bytes or more overflows the product. That needs
  // its own message, because the one for the fee cap has to print the fee as an amount.
  auto rate = build_stake_transaction(f.request(1, 10 * COIN, 0xFFFFFFFFFFFFFFFFull));
  ASSERT_FALSE(rate);
  EXPECT_EQ(rate.error().text(), "--fee-rate is too high");
}

TEST(StakeBuilder, FeeCapIsOneCoin) {
  Fixture f;
  f.keys.push_back(finality_of(1));
  f.coins = {coin(1, 1000 * COIN)};
  // The size found at rate 1 holds for the other rates as well: the 1000 QNMK coin is always
  // enough alone and always leaves change, so the transaction keeps one input and two outputs.
  auto probe = build_stake_transaction(f.request(1, 10 * COIN, 1));
  ASSERT_TRUE(probe);
  const std::uint64_t size = full_size(probe->transaction);
  // The largest rate whose fee stays within the cap is paid; one more is refused.
  const std::uint64_t rate = MAX_FEE / size;
  auto paid = build_stake_transaction(f.request(1, 10 * COIN, rate));
  ASSERT_TRUE(paid) << paid.error().report();
  EXPECT_EQ(paid->fee, size * rate);
  auto refused = build_stake_transaction(f.request(1, 10 * COIN, rate + 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "the fee would be " + format_amount(size * (rate + 1)) +
                                        " QNMK, above the 1 QNMK this tool pays: lower --fee-rate");
}

TEST(StakeBuilder, FeeOfExactlyOneCoinIsPaid) {
  Fixture f;
  f.keys.push_back(finality_of(1));
  f.coins = {coin(1, 1000 * COIN)};
  // Twelve stakes, one input and change: 3200 bytes, so 31250 a byte is
  // exactly the cap.
  auto paid = build_stake_transaction(f.request(12, 10 * COIN, 31250));
  ASSERT_TRUE(paid) << paid.error().report();
  // 3200 x 31250 is 100000000 units, which is 1 QNMK, and one more per byte adds 3200 units:
  // 1.000032 QNMK. If the encoding changes length, the rate has to be chosen anew so that the
  // product still meets the cap exactly.
  EXPECT_EQ(full_size(paid->transaction), 3200u);
  EXPECT_EQ(paid->fee, MAX_FEE);
  auto refused = build_stake_transaction(f.request(12, 10 * COIN, 31251));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "the fee would be 1.000032 QNMK, above the 1 QNMK this tool pays: lower --fee-rate");
}

TEST(StakeBuilder, FeeGrowthPullsInTheNextCoin) {
  Fixture f;
  f.keys.push_back(finality_of(1));
  // The first coin covers the stake with 100 units to spare: not the fee.
  f.coins = {coin(1, 10 * COIN + 100), coin(2, 50000)};
  // The second input makes the transaction longer, so the fee must be measured again after the
  // coin is added; the one worked out for a single input would be too low.
  auto built = build_stake_transaction(f.request(1, 10 * COIN));
  ASSERT_TRUE(built) << built.error().report();
  expect_valid(built->transaction, {&f.coins[0], &f.coins[1]}, f.payer, Network::Regtest);
  EXPECT_GE(built->fee, full_size(built->transaction) * DEFAULT_FEE_RATE);
  EXPECT_EQ(built->fee, 10 * COIN + 100 + 50000 - total_out(built->transaction));
}

// The selection and fee loop written out step by step: every round sums
// the selected coins afresh, signs every input with sign_input and measures
// the signed transaction. The builder must give the same transaction and
// fee, or the same failure.
Result<BuiltTransaction> reference_stake(const StakeRequest& req) {
  const NetworkParams& params = network_params(req.network);
  const Owner owner = owner_of(req.secret);
  std::vector<TxOutput> stakes;
  // The outputs don't depend on which coins are chosen, so they are made once and reused in every
  // round. Nothing here checks the network, the count, the smallest stake or the number of keys:
  // pass only requests that the builder's own checks let through.
  for (std::size_t i = 0; i < req.count; ++i) stakes.push_back(make_stake_output(req, params, owner.lock, i));
  // A 32-bit count times a 64-bit amount fits in 96 bits, so this product can't overflow.
  const unsigned __int128 total = static_cast<unsigned __int128>(req.count) * req.amount;
  std::vector<const Coin*> ordered;
  for (const Coin& c : req.coins) ordered.push_back(&c);
  // The sort must be stable: coins of equal amount keep their given order, and the builder is held
  // to the same choice. Amounts 11, 12, 11 for coins 1, 2, 3 give the order 2, 1, 3.
  std::stable_sort(ordered.begin(), ordered.end(), [](const Coin* a, const Coin* b) { return a->amount > b->amount; });
  std::vector<const Coin*> selected;
  std::uint64_t fee = 0;
  // Each `continue` either adds a coin or raises the fee, and neither is ever undone, so the loop
  // ends. The first round has no coins selected and goes straight to adding the largest.
  for (;;) {
    unsigned __int128 sum = 0;
    for (const Coin* c : selected) sum += c->amount;
    // This comes before the coverage test, so coins that overflow are reported as such. It also
    // keeps the later casts to 64 bits lossless.
    if (sum > UINT64_MAX) return fail_message("the coins add up past the supply");
    // The first comparison guards the second: the values are unsigned, and sum - total would wrap
    // if the stakes weren't covered.
    if (sum < total || sum - total < fee) {
      if (selected.size() == ordered.size()) {
        // Reached only when every coin is selected, so `all` equals `sum`, which has just been
        // shown to fit in 64 bits.
        unsigned __int128 all = 0;
        for (const Coin& c : req.coins) all += c.amount;
        return fail_message("the address's spendable coins (" + format_amount(static_cast<Amount>(all)) +
                            " QNMK) don't cover " + std::to_string(req.count) + " stake(s) of " +
                            format_amount(req.amount) + " QNMK and the fee");
      }
      selected.push_back(ordered[selected.size()]);
      continue;
    }
    const auto change = static_cast<std::uint64_t>(sum - total - fee);
    // The transaction is built and signed from nothing in each round, because another coin or
    // another change amount gives another txid and the signatures cover the txid.
    Transaction tx;
    tx.version = 2;
    for (const Coin* c : selected) tx.inputs.push_back(unsigned_input_for_coin(*c, owner.condition));
    tx.outputs = stakes;
    if (change != 0) tx.outputs.push_back(TxOutput{change, owner.lock, output_lock::Plain{}});
    const SecpSecret secrets[] = {req.secret};
    for (std::size_t i = 0; i < selected.size(); ++i) {
      auto s = sign_input(tx, i, TxOutput{selected[i]->amount, owner.lock, output_lock::Plain{}}, owner.condition,
                          secrets, params);
      if (!s) return fail_message("signing input " + std::to_string(i) + ": " + display_sign_error(s.error()));
    }
    const unsigned __int128 needed = static_cast<unsigned __int128>(full_size(tx)) * req.fee_rate;
    if (needed > UINT64_MAX) return fail_message("--fee-rate is too high");
    // A higher fee may use up the change or call for another coin, so the round is repeated with
    // it. A fee above what is needed is kept, which is how a transaction without change ends up
    // paying slightly more.
    if (fee < needed) {
      fee = static_cast<std::uint64_t>(needed);
      continue;
    }
    // The cap is tested only once the fee has settled. A request that runs out of coins on the way
    // therefore reports the coins and not the fee.
    if (fee > MAX_FEE) {
      return fail_message("the fee would be " + format_amount(fee) + " QNMK, above the 1 QNMK this tool pays: "
                          "lower --fee-rate");
    }
    return BuiltTransaction{std::move(tx), fee};
  }
}

// The ids count up from first_id in a single byte, so first_id + n must not pass 256 or ids
// repeat.
std::vector<Coin> many(std::uint8_t first_id, std::size_t n, Amount amount) {
  std::vector<Coin> coins;
  for (std::size_t i = 0; i < n; ++i) coins.push_back(coin(static_cast<std::uint8_t>(first_id + i), amount));
  return coins;
}

// The coins of `a` stay ahead of those of `b`, which decides the order among equal amounts.
std::vector<Coin> plus(std::vector<Coin> a, const std::vector<Coin>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(StakeBuilder, SameResultAsTheLoopWrittenOut) {
  struct Case {
    const char* name;
    std::vector<Coin> coins;
    std::uint32_t count;
    std::uint64_t rate;
  };
  // The rates 222222 and 222223 lie on either side of the cap for 450 bytes. In "many small
  // coins", 40 coins of 25000000 units make exactly 10 QNMK, so the fee needs a 41st. At rate 0
  // the first coin covers the stake exactly, the fee stays 0 and the second coin is left alone.
  const std::vector<Case> cases = {
      {"one large coin", {coin(1, 1000 * COIN)}, 3, 2},
      {"largest first, ties in file order", {coin(1, 11 * COIN), coin(2, 12 * COIN), coin(3, 11 * COIN)}, 3, 2},
      {"the fee pulls in a small coin", {coin(1, 10 * COIN + 100), coin(2, 50000)}, 1, 2},
      {"many small coins", many(1, 45, 25000000), 1, 2},
      // Coins barely worth their own input: the fee loop takes them one
      // round at a time.
      {"a tail of coins barely worth their input", plus({coin(1, 10 * COIN)}, many(2, 40, 160)), 1, 1},
      {"coins worth less than their input run out", plus({coin(1, 10 * COIN)}, many(2, 20, 100)), 1, 2},
      {"rate 0", {coin(1, 10 * COIN), coin(2, 5)}, 1, 0},
      {"just under the fee cap", {coin(1, 1000 * COIN)}, 1, 222222},
      {"just over the fee cap", {coin(1, 1000 * COIN)}, 1, 222223},
      {"the fee cap after more coins", plus({coin(1, 10 * COIN + 300)}, many(2, 8, 40000000)), 1, 120000},
      {"the coins overflow", {coin(1, 0xFFFFFFFFFFFFFFF0ull), coin(2, 0x20)}, 1, 2},
  };
  Fixture f;
  f.keys.push_back(finality_of(1));
  for (const Case& c : cases) {
    f.coins = c.coins;
    // Only the overflow row has a first coin this large. Its stake is 10 units below that coin, so
    // the fee forces the second coin in; the other rows stake 10 QNMK.
    const Amount amount = c.coins[0].amount > 0xF000000000000000ull ? 0xFFFFFFFFFFFFFFF0ull - 10 : 10 * COIN;
    const StakeRequest req = f.request(c.count, amount, c.rate);
    auto expected = reference_stake(req);
    auto built = build_stake_transaction(req);
    // If the two disagree, exactly one of them holds an error, and the message picks that one. The
    // text is evaluated only when the assertion fails, so error() isn't called on a success.
    ASSERT_EQ(built.has_value(), expected.has_value())
        << c.name << ": " << (built ? expected.error().text() : built.error().text());
    if (!expected) {
      EXPECT_EQ(built.error().text(), expected.error().text()) << c.name;
      continue;
    }
    EXPECT_EQ(built->fee, expected->fee) << c.name;
    EXPECT_EQ(built->transaction, expected->transaction) << c.name;
  }
}

// Stakes that share a key share one signed deposit; each must still be the
// output made for it alone.
TEST(StakeBuilder, EveryStakeAsIfMadeAlone) {
  struct Case {
    const char* name;
    // Fill bytes for finality_of: either one for all the stakes or one for each. In {1, 2, 1} the
    // first and third stakes must come out equal.
    std::vector<std::uint8_t> keys;
    std::uint32_t count;
  };
  const Case cases[] = {
      {"one key for 50 stakes", {1}, 50},
      {"a key each", {1, 2, 3}, 3},
      {"the same seed twice among three", {1, 2, 1}, 3},
  };
  for (const Case& c : cases) {
    Fixture f;
    for (std::uint8_t k : c.keys) f.keys.push_back(finality_of(k));
    f.coins = {coin(1, 1000 * COIN)};
    const StakeRequest req = f.request(c.count, 10 * COIN);
    auto built = build_stake_transaction(req);
    ASSERT_TRUE(built) << c.name << ": " << built.error().report();
    const NetworkParams& params = network_params(req.network);
    const Owner owner = owner_of(f.payer);
    ASSERT_EQ(built->transaction.outputs.size(), c.count + 1u) << c.name;
    for (std::size_t i = 0; i < c.count; ++i) {
      // Comparing whole outputs works because BLS signing is deterministic: the same key and
      // deposit give the same signature bytes.
      EXPECT_EQ(built->transaction.outputs[i], make_stake_output(req, params, owner.lock, i)) << c.name << " " << i;
    }
    expect_valid(built->transaction, {&f.coins[0]}, f.payer, Network::Regtest);
  }
}

// End to end through the binary.

struct StakeFiles {
  // The directory must be declared before the paths, since members are initialized in order and
  // each path is made from it.
  TempDir dir;
  std::string key = dir.file("pay.key");
  std::string coins = dir.file("coins.json");
  std::string seed = dir.file("seed");

  StakeFiles() {
    // The files hold payer secret 7, one spendable coin of 5000000000 units (50 QNMK) and a seed
    // of 32 bytes 0x11. Tests that rebuild the transaction must use the same values.
    test::write_file(key, test::secret_hex(7) + "\n");
    test::write_file(coins, "[{\"txid\":\"" + std::string(64, 'c') +
                                R"(","vout":1,"amount_units":5000000000,"kind":"pay","spendable":true}])");
    test::write_file(seed, std::string(64, '1') + "\n");
  }
};

// Lower case, as the tool prints it; the first test passes the same key in upper case and expects
// this form back.
const std::string kVoter = "02" + std::string(64, 'a');

TEST(StakeCommand, PrintsTheSummaryAndTheTransaction) {
  StakeFiles f;
  auto r = run_tool({"stake", "--key", f.key, "--coins", f.coins, "--voter", "02" + std::string(64, 'A'),
                     "--finality-seed", f.seed, "--count", "2", "--fee-rate", "0"});
  ASSERT_EQ(r.status, 0) << r.err;

  // The same stakes built here give the expected transaction and summary.
  const SecpSecret payer = secret_of(7);
  std::vector<std::uint8_t> seed(32, 0x11);
  std::vector<FinalitySecret> keys;
  keys.push_back(*eip2333_finality_key(seed, 1, 0));
  // A txid of 64 equal digits reads the same in either byte order, so this test doesn't depend on
  // how the hex is turned into bytes.
  std::vector<Coin> coins = {Coin{*hash32_from_hex(std::string(64, 'c')), 1, 50 * COIN}};
  PublicKey33 v{};
  hex_decode_into(kVoter, v);
  // The command was given no --network and no --amount; this request shows the defaults it must
  // use, regtest and 10 QNMK. The rate here is 1, although the command was given 0.
  auto built = build_stake_transaction(StakeRequest{coins, keys, payer, 10 * COIN, 1, 2, Network::Regtest, v});
  ASSERT_TRUE(built);
  Writer w;
  encode_tx_full(built->transaction, w);
  EXPECT_EQ(r.out, hex_encode(w.bytes()) + "\n");
  const std::string from = *address_of(owner_of(payer).lock, network_params(Network::Regtest));
  EXPECT_EQ(r.err, "network:   regtest\n"
                   "from:      " + from + "\n"
                   "stakes:    2 \xc3\x97 10 QNMK (owned by and rewarding that address)\n"
                   "voter:     " + kVoter + "\n"
                   "finality:  " + hex_encode(finality_public_key(keys[0])) + "\n"
                   "fee:       " + format_amount(built->fee) + " QNMK\n"
                   "txid:      " + display_hash32(txid(built->transaction)) + "\n");
  // A rate of 0 is raised to 1.
  EXPECT_EQ(built->fee, w.size());

  // Without --fee-rate the rate is 2; the voter is trimmed of white space.
  auto by_default = run_tool({"stake", "--key", f.key, "--coins", f.coins, "--voter", "\t" + kVoter + " \n",
                              "--finality-seed", f.seed, "--count", "1"});
  ASSERT_EQ(by_default.status, 0) << by_default.err;
  // Without the line feed, the output has two hex digits for each byte.
  const std::size_t size = (by_default.out.size() - 1) / 2;
  EXPECT_NE(by_default.err.find("\nvoter:     " + kVoter + "\n"), std::string::npos) << by_default.err;
  EXPECT_NE(by_default.err.find("\nfee:       " + format_amount(2 * size) + " QNMK\n"), std::string::npos)
      << by_default.err;
}

// A transaction of some hundred inputs, printed in several pieces: the hex
// on standard output is the whole encoding, once, and one line feed.
TEST(StakeCommand, PrintsALargeTransactionWhole) {
  StakeFiles f;
  std::vector<Coin> coins;
  std::string json = "[";
  for (std::uint32_t i = 0; i < 700; ++i) {
    Hash32 id{};
    id[0] = static_cast<std::uint8_t>(i);
    // The second byte keeps the ids apart past 255: coin 300 gets 2c 01. The coins are all of
    // equal amount, so this list and the JSON must keep the same order for the two transactions to
    // match.
    id[1] = static_cast<std::uint8_t>(i >> 8);
    coins.push_back(Coin{id, i, 1500000});
    json += std::string(i ? "," : "") + R"({"kind":"pay","spendable":true,"txid":")" + hex_encode(id) +
            R"(","vout":)" + std::to_string(i) + R"(,"amount_units":1500000})";
  }
  test::write_file(f.coins, json + "]");
  auto r = run_tool({"stake", "--key", f.key, "--coins", f.coins, "--voter", kVoter, "--finality-seed", f.seed,
                     "--count", "1", "--fee-rate", "1"});
  ASSERT_EQ(r.status, 0) << r.err;

  std::vector<FinalitySecret> keys;
  keys.push_back(*eip2333_finality_key(std::vector<std::uint8_t>(32, 0x11), 1, 0));
  PublicKey33 v{};
  hex_decode_into(kVoter, v);
  const SecpSecret payer = secret_of(7);
  auto built = build_stake_transaction(StakeRequest{coins, keys, payer, 10 * COIN, 1, 1, Network::Regtest, v});
  ASSERT_TRUE(built);
  // At 1500000 units a coin, 10 QNMK takes at least 667 coins; the 700 in the file leave room for
  // the fee.
  ASSERT_GT(built->transaction.inputs.size(), 600u);
  Writer w;
  encode_tx_full(built->transaction, w);
  ASSERT_GT(w.size(), 2 * 32768u);  // three pieces
  EXPECT_EQ(r.out.size(), 2 * w.size() + 1);
  // EXPECT_TRUE keeps a mismatch from printing both very long strings.
  EXPECT_TRUE(r.out == hex_encode(w.bytes()) + "\n");
}

TEST(StakeCommand, RefusalsComeInOrder) {
  StakeFiles f;
  const std::string missing = f.dir.file("missing");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Each row mends the fault of an earlier one and usually leaves later faults in place, so its
  // message shows which check comes first. The path `missing` also proves that the network, amount
  // and voter are judged before a file is opened. The last row shows that the smallest stake is
  // checked only after the seed has been read.
  const std::vector<Case> cases = {
      {{"--network", "mainnet", "--key", missing, "--coins", missing, "--voter", "x"},
       "Error: `stake` is for test networks: on mainnet, stake from the wallet\n"},
      {{"--network", "Regtest", "--key", missing, "--coins", missing, "--voter", "x"},
       "Error: unknown network `Regtest`\n"},
      {{"--amount", " 1.5x", "--key", missing, "--coins", missing, "--voter", "x"},
       "Error: --amount  1.5x isn't a QNMK amount\n"},
      {{"--key", missing, "--coins", missing, "--voter", "04" + std::string(64, 'a')},
       "Error: --voter must be a compressed public key, 66 hex digits (as `qnmk-keytool new-key` prints)\n"},
      {{"--key", missing, "--coins", missing, "--voter", "04" + std::string(128, 'a')},
       "Error: --voter must be a compressed public key, 66 hex digits (as `qnmk-keytool new-key` prints)\n"},
      {{"--key", missing, "--coins", missing, "--voter", "02" + std::string(63, 'a')},
       "Error: --voter must be a compressed public key, 66 hex digits (as `qnmk-keytool new-key` prints)\n"},
      {{"--key", missing, "--coins", missing, "--voter", kVoter},
       "Error: opening " + missing + "\n\nCaused by:\n    No such file or directory (os error 2)\n"},
      {{"--key", f.key, "--coins", missing, "--voter", kVoter},
       "Error: opening " + missing + "\n\nCaused by:\n    No such file or directory (os error 2)\n"},
      {{"--key", f.key, "--coins", f.coins, "--voter", kVoter}, "Error: give at least one --finality-seed\n"},
      {{"--key", f.key, "--coins", f.coins, "--voter", kVoter, "--finality-seed", missing},
       "Error: " + missing +
           " doesn't exist: give the seed file these stakes' finality key comes from, or add --new-finality-seed "
           "to make one there\n"},
      {{"--key", f.key, "--coins", f.coins, "--voter", kVoter, "--finality-seed", f.seed, "--new-finality-seed"},
       "Error: " + f.seed + " already exists; refusing to overwrite a key\n"},
      {{"--key", f.key, "--coins", f.coins, "--voter", kVoter, "--finality-seed", f.seed, "--amount", "9.99999999"},
       "Error: each stake needs at least 10 QNMK on regtest\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"stake"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run_tool(args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(StakeCommand, NewSeedsAreMadeFirstAndStayWhenTheStakesFail) {
  StakeFiles f;
  const std::string a = f.dir.file("a.seed"), b = f.dir.file("b.seed");
  // A count of 51 is refused only after both seeds are written. The files must stay, since their
  // paths have already been announced as written.
  auto r = run_tool({"stake", "--key", f.key, "--coins", f.coins, "--voter", kVoter, "--finality-seed", a,
                     "--finality-seed", b, "--new-finality-seed", "--count", "51"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "new finality seed written to " + a + ": keep it with the key file\n" +
                       "new finality seed written to " + b + ": keep it with the key file\n" +
                       "Error: --count must be 1 to 50\n");
  for (const std::string& p : {a, b}) {
    EXPECT_EQ(test::file_mode(p), 0600);
    const std::string text = test::read_file(p);
    ASSERT_EQ(text.size(), 65u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_TRUE(hex_decode(text.substr(0, 64)).has_value());
  }
  EXPECT_NE(test::read_file(a), test::read_file(b));

  // The same path twice: made once, then refused.
  const std::string c = f.dir.file("c.seed");
  // Seeds are made one path after the other, so the second mention finds the file the first has
  // just made.
  auto twice = run_tool({"stake", "--key", f.key, "--coins", f.coins, "--voter", kVoter, "--finality-seed", c,
                         "--finality-seed", c, "--new-finality-seed"});
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(twice.err, "new finality seed written to " + c + ": keep it with the key file\n" + "Error: " + c +
                           " already exists; refusing to overwrite a key\n");
}

TEST(NewFinalitySeedCommand, WritesASeedAndPrintsItsKey) {
  TempDir dir;
  const std::string out = dir.file("seed");
  auto r = run_tool({"new-finality-seed", "--out", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::file_mode(out), 0600);
  const std::string text = test::read_file(out);
  ASSERT_EQ(text.size(), 65u);
  auto seed = hex_decode(text.substr(0, 64));
  ASSERT_TRUE(seed);
  EXPECT_EQ(text.substr(0, 64), hex_encode(*seed)) << "lower-case hex";
  auto key = eip2333_finality_key(*seed, 1, 0);
  ASSERT_TRUE(key);
  EXPECT_EQ(r.out, "finality key: " + hex_encode(finality_public_key(*key)) + "\nseed written to " + out + "\n");
  EXPECT_EQ(r.err, "new finality seed written to " + out + ": keep it with the key file\n");

  auto again = run_tool({"new-finality-seed", "--out", out, "--network", "testnet"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "Error: " + out + " already exists; refusing to overwrite a key\n");
  EXPECT_EQ(test::read_file(out), text);

  const std::string main_out = dir.file("main");
  auto mainnet = run_tool({"new-finality-seed", "--out", main_out, "--network", "mainnet"});
  EXPECT_EQ(mainnet.status, 1);
  EXPECT_EQ(mainnet.err, "Error: finality seed files are for test networks: on mainnet, the wallet holds the key\n");
  // The refusal must come before the file is created; -1 can't be the mode of an existing file.
  EXPECT_EQ(test::file_mode(main_out), -1);
}

}  // namespace
}  // namespace qnmk::keytool
