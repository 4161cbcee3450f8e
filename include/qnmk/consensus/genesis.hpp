// Each network's genesis block, the genesis chain state behind its stake
// root, and the rule that gives a block its id. The genesis block is built
// from the network's parameters; its id, which every finality digest is
// bound to, is built once per run for each network.
#pragma once

#include <cstdint>

#include "qnmk/consensus/block.hpp"
#include "qnmk/consensus/hash.hpp"
#include "qnmk/consensus/network.hpp"

namespace qnmk {

// The values the stake root commits to, in preimage order. Unnamed fields
// are named by position.
struct StakeState {
  Hash32 field1{};
  std::uint64_t field2 = 0;
  std::uint32_t field3 = 0;
  std::uint8_t field4 = 0;
  Hash32 stake_rest_root{};
  std::uint32_t field6 = 0;
  std::uint64_t field7 = 0;
  Hash32 registry_root{};
  std::uint32_t registry_node_count = 0;
  Hash32 finality_root{};
  bool operator==(const StakeState&) const = default;
};

inline constexpr std::size_t STAKE_ROOT_PREIMAGE_SIZE = 157;
inline constexpr std::uint32_t GENESIS_HEADER_VERSION = 4;

// What build_sn_registry gives.
struct GenesisRegistry {
  Hash32 registry_root{};
  Hash32 finality_root{};
  std::uint64_t value = 0;  // always 0
  std::uint32_t node_count = 0;
};

// The genesis service-node registry and the genesis finality state, hashed.
GenesisRegistry build_sn_registry();
// tagged_hash("QNMK/stake-root/v3", the 157-byte preimage).
Hash32 stake_root(const StakeState& state);
// The network's genesis block, complete with its header.
Block genesis_block(const NetworkParams& params);
// Version below 5: the header hash. From 5: tagged_hash("QNMK/block-id/v1",
// header hash, seal hash).
Hash32 block_id(const Block& block);
// block_id(genesis_block(params)). For a network's own record (what
// network_params returns) it is computed on the first call and kept for the
// rest of the run; any other record is built anew each time.
Hash32 genesis_id(const NetworkParams& params);

}  // namespace qnmk
