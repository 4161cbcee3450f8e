/*
 * Builds a network's genesis block and derives block ids. The hashes nest: build_sn_registry
 * covers the empty registry and finality state, stake_root folds those roots into one hash,
 * genesis_block puts it in the header, and block_id hashes the header. A change to an encoding
 * along this path therefore changes the genesis id, and with it the finality digests that include
 * the id.
 */
#include "qnmk/consensus/genesis.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "qnmk/consensus/chunks.hpp"
#include "qnmk/consensus/ffg_state.hpp"
#include "qnmk/consensus/filter.hpp"
#include "qnmk/consensus/sn_registry.hpp"
#include "qnmk/consensus/tags.hpp"

namespace qnmk {

GenesisRegistry build_sn_registry() {
  SnRegistry registry;
  registry.value_u64 = GENESIS_SN_REGISTRY_U64;
  registry.value_u32 = 0;
  const ChunkedList nodes = sn_nodes_chunks(chunk_tags::SN_NODES, registry.nodes);
  const ChunkedList pending = sn_pending_chunks(chunk_tags::SN_PENDING, collect_sn_pending(registry.pending));
  const ChunkedList tombs = sn_tombs_chunks(chunk_tags::SN_TOMBS, collect_sn_tombs(registry.tombs));
  const SnRegistryRoot reg = sn_registry_root(nodes, pending, tombs, registry.value_u64, registry.value_u32);

  const FfgState finality;  // every field zero, the optional one absent, every set empty
  return GenesisRegistry{reg.root, ffg_state_root(finality), 0, reg.node_count};
}

Hash32 stake_root(const StakeState& s) {
  // The fields add up to 157 bytes. Each has a fixed width, so no lengths are needed between them.
  Writer w(STAKE_ROOT_PREIMAGE_SIZE);
  w.write_hash(s.field1);
  w.write_u64(s.field2);
  w.write_u32(s.field3);
  w.write_u8(s.field4);
  w.write_hash(s.stake_rest_root);
  w.write_u32(s.field6);
  w.write_u64(s.field7);
  w.write_hash(s.registry_root);
  w.write_u32(s.registry_node_count);
  w.write_hash(s.finality_root);
  return tagged_hash(tags::STAKE_ROOT, w.bytes());
}

Block genesis_block(const NetworkParams& params) {
  const GenesisRegistry registry = build_sn_registry();

  StakeState state;
  state.stake_rest_root = chunked_root(ChunkedList{}, chunk_tags::STAKE_REST);
  state.field7 = registry.value;
  state.registry_root = registry.registry_root;
  state.registry_node_count = registry.node_count;
  state.finality_root = registry.finality_root;

  Block block;
  block.seal = seal::None{};
  Transaction tx;
  tx.version = 2;
  tx.lock_time = 0;
  block.transactions.push_back(std::move(tx));

  BlockHeader& h = block.header;
  h.version = GENESIS_HEADER_VERSION;
  h.first_hash = Hash32{};
  h.fifth_hash = Hash32{};
  h.sixth_hash = Hash32{};
  h.stake_root = stake_root(state);
  h.time = params.genesis_time;
  h.bits = params.genesis_bits;
  h.nonce = params.genesis_nonce;
  h.header_byte = 0;
  h.commitment_root = commitment_root(block);
  // The filter is keyed with first_hash and built from the transactions, so both must be in place
  // by now. No filter comes before this one, so a zero hash stands in for the previous header.
  h.filter_header = filter_header(block, Hash32{});
  return block;
}

Hash32 block_id(const Block& block) {
  const Hash32 h = block_header_hash(block.header);
  // Below version 5 the header hash alone is the id and the seal doesn't affect it. From 5 on the
  // id covers both, header hash first.
  if (block.header.version < 5) return h;
  const Hash32 s = seal_hash(block.seal);
  std::array<std::uint8_t, 64> preimage{};
  std::copy(h.begin(), h.end(), preimage.begin());
  std::copy(s.begin(), s.end(), preimage.begin() + 32);
  return tagged_hash(tags::BLOCK_ID, preimage);
}

Hash32 genesis_id(const NetworkParams& params) {
  const auto build = [&] { return block_id(genesis_block(params)); };
  // Compares addresses, not contents, so only the built-in records use the cached ids. A copy with
  // another nonce still names the same network and would otherwise get the id of the built-in
  // record.
  if (&params != &network_params(params.network)) return build();
  // One static per network: each is built from that network's own record.
  switch (params.network) {
    case Network::Mainnet: {
      // Set on the first call, and just once even if several threads arrive together.
      static const Hash32 id = build();
      return id;
    }
    case Network::Testnet: {
      static const Hash32 id = build();
      return id;
    }
    case Network::Regtest: {
      static const Hash32 id = build();
      return id;
    }
  }
  // A network value outside the enum doesn't get this far: network_params answers it with the
  // Regtest record, which isn't params, so the check at the top has already returned.
  return build();
}

}  // namespace qnmk
