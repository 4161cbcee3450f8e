// The three networks and their fixed parameter records.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qnmk {

enum class Network : std::uint8_t { Mainnet = 0, Testnet = 1, Regtest = 2 };

// The fields of a network's consensus parameters that this tool reads.
struct NetworkParams {
  Network network;
  std::string_view address_prefix;
  std::uint64_t min_stake;       // base units
  std::uint64_t voter_period;    // blocks
  std::uint64_t genesis_time;    // Unix seconds
  std::uint64_t genesis_nonce;
  std::array<std::uint8_t, 4> magic;  // written as these four bytes, first first
  std::uint32_t genesis_bits;    // compact target
  std::uint32_t finality_domain;
};

// "mainnet", "testnet", "regtest" exactly (case-sensitive, no trimming).
std::optional<Network> network_from_name(std::string_view name) noexcept;
std::string_view network_name(Network n) noexcept;
// The static, read-only record of a network.
const NetworkParams& network_params(Network n) noexcept;
// By network index: 0 mainnet, 1 testnet, anything else regtest.
const NetworkParams& network_params_by_index(std::uint8_t index) noexcept;

}  // namespace qnmk
