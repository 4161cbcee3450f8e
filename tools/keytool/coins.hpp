// The coins file (the JSON list saved from `qnmk-cli listunspent`), the
// order in which the builders take coins, and what the two transaction
// builders share.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "qnmk/common/error.hpp"
#include "qnmk/common/secret.hpp"
#include "qnmk/consensus/amount.hpp"
#include "qnmk/consensus/hash.hpp"
#include "qnmk/consensus/network.hpp"
#include "qnmk/consensus/transaction.hpp"

namespace qnmk::keytool {

struct Coin {
  Hash32 txid{};
  std::uint32_t vout = 0;
  Amount amount = 0;
  bool operator==(const Coin&) const = default;
};

// Base units per byte of the full encoding when --fee-rate is absent.
inline constexpr std::uint64_t DEFAULT_FEE_RATE = 2;
// The highest fee either builder pays: 1 QNMK.
inline constexpr std::uint64_t MAX_FEE = 100000000;

// The elements whose "kind" is "pay" and whose "spendable" is true, in file
// order; the first used element without a valid "txid", "vout" or
// "amount_units" ends the read.
Result<std::vector<Coin>> read_coins_file(std::string_view text);

// Reads the --coins file (capped at COINS_FILE_LIMIT) and parses it; the
// text is wiped whatever the result.
Result<std::vector<Coin>> load_coins_file(const std::string& path);

// Largest amount first; equal amounts keep their file order.
void sort_coins_largest_first(std::vector<const Coin*>& coins);

// References to the coins in the order the builders take them: the
// coins-file order sorted with sort_coins_largest_first.
std::vector<const Coin*> coins_largest_first(std::span<const Coin> coins);

// The sum of every amount; the caller knows it fits in u64.
std::uint64_t sum_coin_amounts(std::span<const Coin> coins);

// The paying key's single-key condition and its lock hash.
struct Owner {
  SpendCondition condition;
  LockHash lock{};
};
Owner owner_of(const SecpSecret& secret);

// The input spending a coin through the owner condition, before signing.
TxInput unsigned_input_for_coin(const Coin& coin, const SpendCondition& condition);

// The output a coin is spent as: its amount, the owner lock, Plain.
TxOutput spent_output_for_coin(const Coin& coin, const LockHash& owner_lock);

// The length of a builder's transaction once signed, known before it is
// signed: every input spends through the owner condition with the same
// number of fixed-size signatures, so each input adds the same number of
// bytes to the full encoding. The fee loops size their rounds with it and
// sign only the transaction they return, not every one they drop (which
// made a loop that takes one coin per round quadratic in the coins).
class SignedLength {
 public:
  // `skeleton`: the transaction as it will be, without its inputs.
  SignedLength(const Transaction& skeleton, const SpendCondition& condition);
  std::uint64_t with_inputs(std::size_t inputs) const noexcept { return base_ + per_input_ * inputs; }

 private:
  std::uint64_t base_ = 0;
  std::uint64_t per_input_ = 0;
};

// Appends one input per coin, in order, spending through the owner
// condition, and signs each with the paying secret against the
// transaction's txid, computed once (signatures leave it unchanged).
// A failure is "signing input {}: {}".
Result<void> add_signed_inputs(Transaction& tx, std::span<const Coin* const> coins, const Owner& owner,
                               const SecpSecret& secret, const NetworkParams& params);

// The byte length of the full encoding (witnesses included).
std::uint64_t full_length(const Transaction& tx);

// The fee of `length` bytes at `rate` base units a byte; "--fee-rate is too
// high" when the product is past u64.
Result<std::uint64_t> needed_fee(std::uint64_t length, std::uint64_t rate);

// Prints the full encoding of a built transaction on standard output as
// lower-case hex and a line feed. The hex is made and written a fixed-size
// piece at a time: no hex copy of the whole transaction is held.
void print_transaction_hex(const Transaction& tx);

// The result of both builders: a fully signed transaction and its fee.
struct BuiltTransaction {
  Transaction transaction;
  std::uint64_t fee = 0;
};

}  // namespace qnmk::keytool
