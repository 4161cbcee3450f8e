/*
 * Builds and signs transactions that turn an owner's coins into 1 to MAX_STAKES stake outputs, and
 * makes or reads the finality seed files behind them; both commands refuse mainnet. run_stake
 * parses its options, loads the paying key, coins and finality keys, and lends them to
 * build_stake_transaction in a StakeRequest. That function signs one deposit per distinct finality
 * key, then picks coins and settles the fee in one loop. The stakes come first in the outputs and
 * the change, if there is some, last; the summary code relies on that order.
 */
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "coins.hpp"
#include "commands.hpp"
#include "file_helpers.hpp"
#include "output.hpp"
#include "qnmk/common/hex.hpp"
#include "qnmk/common/unicode.hpp"
#include "qnmk/consensus/amount.hpp"
#include "qnmk/consensus/finality.hpp"
#include "qnmk/platform/files.hpp"
#include "qnmk/platform/random.hpp"
#include "qnmk/wallet_core/finality_key.hpp"
#include "qnmk/wallet_core/keys.hpp"
#include "staking.hpp"

namespace qnmk::keytool {

namespace {

constexpr std::string_view kMainnetStake = "`stake` is for test networks: on mainnet, stake from the wallet";

}  // namespace

// The key is derived by reading the file back even when it was just written, so the caller gets
// the key that the file itself yields. A failed write returns before anything is derived.
Result<FinalitySecret> load_or_create_finality_seed(const std::string& path, Network network, bool create) {
  if (create) {
    SecretBytes<32> seed;
    if (!os_random_bytes(seed.span())) return fail_message("the system's random number generator failed");
    if (auto w = write_secret_file(path, seed.view()); !w) return fail(w.error());
    print_err("new finality seed written to " + display_path(path) + ": keep it with the key file\n");
  } else if (!path_exists(path)) {
    return fail_message(display_path(path) +
                        " doesn't exist: give the seed file these stakes' finality key comes from, or add "
                        "--new-finality-seed to make one there");
  }
  auto key = finality_key_from_seed_file(path, static_cast<std::uint8_t>(network));
  if (!key) return fail(to_error(key.error()));
  return std::move(*key);
}

// Keeps the order of paths: key i comes from paths[i], which the choice of key i % n relies on.
// The first failure ends the call.
Result<std::vector<FinalitySecret>> load_finality_keys(std::span<const std::string> paths, Network network,
                                                       bool create) {
  std::vector<FinalitySecret> keys;
  keys.reserve(paths.size());
  for (const std::string& path : paths) {
    auto key = load_or_create_finality_seed(path, network, create);
    if (!key) return fail(key.error());  // the keys already derived wipe themselves
    keys.push_back(std::move(*key));
  }
  return keys;
}

namespace {

// Stake output number i with its finality key's public key already derived.
TxOutput stake_output(const StakeRequest& req, const NetworkParams& params, const LockHash& owner_lock,
                      const FinalitySecret& key, const BlsPublicKey& pk) {
  // The owner lock fills both lock arguments of the payload. The voter is no part of it, so the
  // signature stays the same whichever voting key the output names.
  const auto payload = deposit_payload(pk, owner_lock, owner_lock, req.amount);
  const Hash32 digest = network_ffg_digest(params, DEPOSIT_MESSAGE, payload);
  output_lock::Staked staked;
  staked.voting_key = req.voter;
  staked.owner_lock = owner_lock;
  staked.finality_key = pk;
  staked.deposit_signature = finality_sign(key, digest);
  return TxOutput{req.amount, owner_lock, staked};
}

}  // namespace

// Needs at least one finality key, since i is taken modulo their number: with 2 keys, stakes 0, 1
// and 2 use keys 0, 1 and 0. The public key is derived anew on each call.
TxOutput make_stake_output(const StakeRequest& req, const NetworkParams& params, const LockHash& owner_lock,
                           std::size_t i) {
  const FinalitySecret& key = req.finality_keys[i % req.finality_keys.size()];
  return stake_output(req, params, owner_lock, key, finality_public_key(key));
}

Result<BuiltTransaction> build_stake_transaction(const StakeRequest& req) {
  if (req.network == Network::Mainnet) return fail_message(std::string(kMainnetStake));
  if (req.count < 1 || req.count > MAX_STAKES) return fail_message("--count must be 1 to " + std::to_string(MAX_STAKES));
  const NetworkParams& params = network_params(req.network);
  if (req.amount < params.min_stake) {
    return fail_message("each stake needs at least " + format_amount(params.min_stake) + " QNMK on " +
                        std::string(network_name(req.network)));
  }
  // An empty key list is turned away here too, as count is at least 1, so the i % n below never
  // divides by zero. With n equal to count, stake i takes key i; with n of 1, every stake takes
  // key 0.
  const std::size_t n = req.finality_keys.size();
  if (n != 1 && n != req.count) {
    return fail_message("give one --finality-seed for every stake, or one for all (" + std::to_string(n) +
                        " given for " + std::to_string(req.count) + " stakes)");
  }
  const Owner owner = owner_of(req.secret);
  // A stake's deposit digest binds only its finality key, the owner lock and
  // the amount, and BLS signatures are deterministic: every stake of one key
  // is the same output. So each distinct key's stake is signed once (one
  // hash to the curve and one signature, not one per stake) and repeated.
  std::vector<TxOutput> per_key;
  per_key.reserve(n);
  for (const FinalitySecret& key : req.finality_keys) {
    // per_key gets one entry per listed key, repeats included, so that its indexes match the
    // keys'. For keys A, B, A the third entry is a copy of the first.
    const BlsPublicKey pk = finality_public_key(key);
    const auto same = std::find_if(per_key.begin(), per_key.end(), [&](const TxOutput& o) {
      return std::get<output_lock::Staked>(o.output_lock).finality_key == pk;
    });
    per_key.push_back(same != per_key.end() ? *same : stake_output(req, params, owner.lock, key, pk));
  }
  std::vector<TxOutput> stakes;
  stakes.reserve(req.count);
  for (std::size_t i = 0; i < req.count; ++i) stakes.push_back(per_key[i % n]);

  std::uint64_t total = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(req.count), req.amount, &total)) {
    return fail_message("the stakes add up past the supply");
  }

  const std::vector<const Coin*> ordered = coins_largest_first(req.coins);

  // The lengths with and without a change output are prepared once, before the loop, so that each
  // round only has to supply its number of inputs.
  Transaction skeleton;
  skeleton.version = 2;
  skeleton.lock_time = 0;
  skeleton.outputs = stakes;
  const SignedLength without_change(skeleton, owner.condition);
  skeleton.outputs.push_back(TxOutput{0, owner.lock, output_lock::Plain{}});  // the amount has a fixed width
  const SignedLength with_change(skeleton, owner.condition);

  std::size_t selected = 0;  // the first `selected` coins of `ordered`
  std::uint64_t sum = 0;     // their total, kept as coins are added
  std::uint64_t fee = 0;
  // Repeats until the fee covers the length it pays for; fee and selected only grow, so the search
  // can't go back and forth. With total 100 and coins of 70 and 40, both are added: sum 110,
  // change 10. If that needs a fee of 4, the next round has change 6 and goes on to sign; if it
  // needs 12, the 10 left over falls short and another coin is sought.
  for (;;) {
    // sum < total has to be tested first: the unsigned sum - total would otherwise wrap to a huge
    // value and pass for enough.
    if (sum < total || sum - total < fee) {
      if (selected == ordered.size()) {
        return fail_message("the address's spendable coins (" + format_amount(sum_coin_amounts(req.coins)) +
                            " QNMK) don't cover " + std::to_string(req.count) + " stake(s) of " +
                            format_amount(req.amount) + " QNMK and the fee");
      }
      if (__builtin_add_overflow(sum, ordered[selected]->amount, &sum)) {
        return fail_message("the coins add up past the supply");
      }
      ++selected;
      continue;
    }
    // Change of exactly 0 drops the change output. With 10 left over and a fee of 10 for the
    // longer form, the next round finds change 0, measures the shorter form and keeps the fee at
    // 10.
    const std::uint64_t change = sum - total - fee;
    auto needed = needed_fee((change != 0 ? with_change : without_change).with_inputs(selected), req.fee_rate);
    if (!needed) return fail(needed.error());
    if (fee < *needed) {
      fee = *needed;
      continue;
    }
    if (fee > MAX_FEE) {
      return fail_message("the fee would be " + format_amount(fee) + " QNMK, above the " + format_amount(MAX_FEE) +
                          " QNMK this tool pays: lower --fee-rate");
    }
    // This round's transaction is the one returned: only now is it signed.
    Transaction tx;
    tx.version = 2;
    tx.lock_time = 0;
    tx.outputs = stakes;
    if (change != 0) tx.outputs.push_back(TxOutput{change, owner.lock, output_lock::Plain{}});
    if (auto s = add_signed_inputs(tx, std::span(ordered).first(selected), owner, req.secret, params); !s) {
      return fail(s.error());
    }
    // The signed length is the one computed; were it ever longer, the loop
    // goes on with the fee it needs, as for any transaction too short of fee.
    auto signed_needed = needed_fee(full_length(tx), req.fee_rate);
    if (!signed_needed) return fail(signed_needed.error());
    if (fee < *signed_needed) {
      fee = *signed_needed;
      continue;
    }
    return BuiltTransaction{std::move(tx), fee};
  }
}

Result<void> run_new_finality_seed(NewFinalitySeed opts) {
  auto network = parse_network_arg(opts.network);
  if (!network) return fail(network.error());
  if (*network == Network::Mainnet) {
    return fail_message("finality seed files are for test networks: on mainnet, the wallet holds the key");
  }
  auto secret = load_or_create_finality_seed(opts.out, *network, true);
  if (!secret) return fail(secret.error());
  print_out("finality key: " + hex_encode(finality_public_key(*secret)) + "\n");
  print_out("seed written to " + display_path(opts.out) + "\n");
  return {};
}

namespace {

std::optional<PublicKey33> parse_voter(std::string_view text) {
  std::string_view trimmed = trim_white_space(text);
  PublicKey33 key{};
  if (!hex_decode_into(trimmed, key)) return std::nullopt;
  // 2 and 3 are the first bytes of a compressed public key; the uncompressed form's 4 is refused.
  if (key[0] != 2 && key[0] != 3) return std::nullopt;
  return key;
}

}  // namespace

Result<void> run_stake(Stake opts) {
  auto network = parse_network_arg(opts.network);
  if (!network) return fail(network.error());
  if (*network == Network::Mainnet) return fail_message(std::string(kMainnetStake));
  auto amount = parse_amount(opts.amount);
  if (!amount) return fail_message("--amount " + opts.amount + " isn't a QNMK amount");
  auto voter = parse_voter(opts.voter);
  if (!voter) {
    return fail_message("--voter must be a compressed public key, 66 hex digits (as `qnmk-keytool new-key` prints)");
  }
  auto secret = read_secret_key_file(opts.key);
  if (!secret) return fail(secret.error());
  auto coins = load_coins_file(opts.coins);
  if (!coins) return fail(coins.error());
  if (opts.finality_seeds.empty()) return fail_message("give at least one --finality-seed");
  // The seed files come last of the inputs, so a bad amount, voter, key file or coins file ends
  // the run before a new seed file is written.
  auto finality_keys = load_finality_keys(opts.finality_seeds, *network, opts.new_finality_seed);
  if (!finality_keys) return fail(finality_keys.error());
  const std::uint64_t fee_rate = opts.fee_rate ? std::max<std::uint64_t>(*opts.fee_rate, 1) : DEFAULT_FEE_RATE;

  // req only borrows the coins, the finality keys and the paying key, so these locals must outlive
  // the build.
  const StakeRequest req{*coins, *finality_keys, *secret, *amount, fee_rate, opts.count, *network, *voter};
  auto built = build_stake_transaction(req);
  if (!built) return fail(built.error());

  // Every stake belongs to the owner lock: read it from the first rather
  // than derive the paying key's public key a second time.
  auto from = address_of(built->transaction.outputs[0].lock, network_params(*network));
  if (!from) return fail(to_error(from.error()));
  std::string summary;
  summary += "network:   " + std::string(network_name(*network)) + "\n";
  summary += "from:      " + *from + "\n";
  summary += "stakes:    " + std::to_string(opts.count) + " \xc3\x97 " + format_amount(*amount) +
             " QNMK (owned by and rewarding that address)\n";
  summary += "voter:     " + hex_encode(*voter) + "\n";
  // Stake i carries key i for every i below the number of keys.
  for (std::size_t i = 0; i < finality_keys->size(); ++i) {
    // The build accepted either 1 key or count keys, so i stays below count and lands on a stake;
    // on the plain change output std::get would throw.
    const auto& staked = std::get<output_lock::Staked>(built->transaction.outputs[i].output_lock);
    summary += "finality:  " + hex_encode(staked.finality_key) + "\n";
  }
  summary += "fee:       " + format_amount(built->fee) + " QNMK\n";
  summary += "txid:      " + display_hash32(txid(built->transaction)) + "\n";
  // The summary goes to standard error, which keeps it out of what users pipe onward.
  print_err(summary);
  print_transaction_hex(built->transaction);
  return {};
}

}  // namespace qnmk::keytool
