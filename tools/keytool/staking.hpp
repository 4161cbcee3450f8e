// Staking on the test networks: stake outputs with their BLS deposits,
// coin selection and the fee loop, and finality seed files.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "coins.hpp"
#include "qnmk/common/error.hpp"
#include "qnmk/common/secret.hpp"
#include "qnmk/consensus/network.hpp"
#include "qnmk/consensus/transaction.hpp"
#include "qnmk/wallet_core/finality_key.hpp"

namespace qnmk::keytool {

// The most stakes one command makes.
inline constexpr std::uint32_t MAX_STAKES = 50;

struct StakeRequest {
  std::span<const Coin> coins;                    // coins-file order
  std::span<const FinalitySecret> finality_keys;  // one per --finality-seed, borrowed
  const SecpSecret& secret;                       // the paying key, borrowed
  Amount amount = 0;                              // each stake
  std::uint64_t fee_rate = DEFAULT_FEE_RATE;
  std::uint32_t count = 0;
  Network network = Network::Regtest;
  PublicKey33 voter{};
};

// With create, makes the seed file first; then derives the finality secret
// from the file.
Result<FinalitySecret> load_or_create_finality_seed(const std::string& path, Network network, bool create);
Result<std::vector<FinalitySecret>> load_finality_keys(std::span<const std::string> paths, Network network,
                                                       bool create);

// Stake output number i: owned by and locked to the owner lock, carrying the
// voter, finality key i mod n and its deposit signature.
TxOutput make_stake_output(const StakeRequest& req, const NetworkParams& params, const LockHash& owner_lock,
                           std::size_t i);

Result<BuiltTransaction> build_stake_transaction(const StakeRequest& req);

}  // namespace qnmk::keytool
