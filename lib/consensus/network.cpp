/*
 * Holds the constant parameters of the three networks and looks them up by name, enum value or
 * index. The initializers are positional, so they must follow the member order of NetworkParams.
 * Time, bits and nonce go into the genesis block, so editing them changes that network's genesis
 * id.
 */
#include "qnmk/consensus/network.hpp"

namespace qnmk {

namespace {

constexpr NetworkParams kMainnet{Network::Mainnet, "qnmk", 1000000000, 144, 1791849600, 13911304134ULL,
                                 {'Q', 'N', 'M', 'M'}, 0x1d00ffff, 1};
constexpr NetworkParams kTestnet{Network::Testnet, "tqnmk", 1000000000, 144, 1791849600, 10378553,
                                 {'Q', 'N', 'M', 'T'}, 0x1e00ffff, 1};
constexpr NetworkParams kRegtest{Network::Regtest, "rqnmk", 1000000000, 10, 1791849600, 1,
                                 {'Q', 'N', 'M', 'R'}, 0x207fffff, 1};

}  // namespace

// The match is exact and case-sensitive: "Mainnet" gives nullopt.
std::optional<Network> network_from_name(std::string_view name) noexcept {
  if (name == "mainnet") return Network::Mainnet;
  if (name == "testnet") return Network::Testnet;
  if (name == "regtest") return Network::Regtest;
  return std::nullopt;
}

std::string_view network_name(Network n) noexcept {
  switch (n) {
    case Network::Mainnet: return "mainnet";
    case Network::Testnet: return "testnet";
    case Network::Regtest: return "regtest";
  }
  return "regtest";
}

// The reference is to a constant that lives as long as the program, and genesis_id relies on its
// address being the same on each call.
const NetworkParams& network_params(Network n) noexcept {
  switch (n) {
    case Network::Mainnet: return kMainnet;
    case Network::Testnet: return kTestnet;
    case Network::Regtest: return kRegtest;
  }
  return kRegtest;
}

const NetworkParams& network_params_by_index(std::uint8_t index) noexcept {
  // Any index above 1 means regtest, so 2 and 200 give the same record.
  return index == 0 ? kMainnet : index == 1 ? kTestnet : kRegtest;
}

}  // namespace qnmk
