/*
 * Rebuilds the genesis block's roots, header and ids from literal tags and bytes, and compares
 * them with what the library produces for three networks. The reference works from the bottom up:
 * empty registry and finality roots feed the stake root, the transaction feeds the commitment
 * root, and both end in a 217-byte header whose double SHA-256 is the id. Pinned hex stands beside
 * most of the rebuilt values, so an error shared by library and reference still shows. The last
 * tests cover the stored genesis id and how the id rule changes with the header version.
 */
#include "qnmk/consensus/genesis.hpp"

#include <gtest/gtest.h>

#include "consensus/reference_hash.hpp"
#include "qnmk/consensus/chunks.hpp"
#include "qnmk/consensus/filter.hpp"

namespace qnmk {
namespace {

using namespace testref;

// The genesis chain, rebuilt here from literal tags and byte layouts.
struct ReferenceGenesis {
  // Filled in dependency order by the constructor: registry_root and finality_root must be set
  // before stake_root, and wtxid before commitment_root.
  H32 registry_root, finality_root, stake_root, txid, wtxid, commitment_root, filter_header;

  ReferenceGenesis() {
    // An empty list hashes to its tag over a four-byte count of 0, so each list has its own empty
    // root.
    auto empty = [](const char* tag) { return tagged(tag, zeros(4)); };
    registry_root = tagged("QNMK/sn-registry/v2", cat({empty("QNMK/sn-nodes/v1"), empty("QNMK/sn-pending/v2"),
                                                        empty("QNMK/sn-tombs/v2"), le64(10000000000ULL), le32(0)}));
    finality_root = tagged("QNMK/ffg-state/v1",
                           cat({zeros(188), empty("QNMK/ffg-validators/v2"), empty("QNMK/ffg-stakes/v2"),
                                empty("QNMK/ffg-unbonding/v2"), empty("QNMK/ffg-proven/v2"),
                                empty("QNMK/ffg-banned/v2")}));
    const Buf stake_pre = cat({zeros(32), le64(0), le32(0), Buf{0}, empty("QNMK/stake-rest/v2"), le32(0), le64(0),
                               registry_root, le32(0), finality_root});
    // The parts are 32 + 8 + 4 + 1 + 32 + 4 + 8 + 32 + 4 + 32 = 157 bytes. ASSERT_EQ cannot be
    // used in a constructor, hence EXPECT_EQ.
    EXPECT_EQ(stake_pre.size(), 157u);
    stake_root = tagged("QNMK/stake-root/v3", stake_pre);

    const Buf tx = {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Both ids hash the same bytes for this transaction, so only the tag makes txid and wtxid
    // differ.
    txid = tagged("QNMK/txid/v1", tx);
    wtxid = tagged("QNMK/wtxid/v1", tx);
    // The order fixes the leaf positions. Each value is hashed again under the leaf tag, which
    // keeps leaves and inner nodes in separate domains.
    const H32 values[] = {wtxid, tagged("QNMK/stake-change/v2", zeros(12)),
                          tagged("QNMK/ffg-attestations/v1", zeros(4)), tagged("QNMK/ffg-evidence/v1", zeros(4)),
                          tagged("QNMK/votes/v1", zeros(4))};
    H32 leaf[5];
    for (int i = 0; i < 5; ++i) leaf[i] = tagged("QNMK/merkle/leaf", values[i]);
    auto node = [](const H32& l, const H32& r) { return tagged("QNMK/merkle/node", cat({l, r})); };
    // Five leaves: 0 with 1 and 2 with 3 are paired, and those two nodes joined. Leaf 4 has no
    // partner, so it moves up unchanged and meets that node at the top; it is neither duplicated
    // nor hashed again on the way.
    commitment_root = node(node(node(leaf[0], leaf[1]), node(leaf[2], leaf[3])), leaf[4]);
    // The eight zero bytes are the empty filter's item count and data length, four bytes each. The
    // 32 zero bytes stand in the place of the previous filter header, which the first block does
    // not have.
    filter_header = tagged("QNMK/filter-header/v1", cat({tagged("QNMK/filter/v1", zeros(8)), zeros(32)}));
  }

  // Only bits and nonce are parameters, since the rest is the same for all three networks. The
  // result depends on the roots that the constructor has filled in.
  Buf header(std::uint32_t bits, std::uint64_t nonce) const {
    return cat({le32(4), zeros(32), commitment_root, filter_header, stake_root, zeros(32), le64(1791849600),
                le32(bits), Buf{0}, le64(nonce), zeros(32)});
  }
};

TEST(GenesisTest, RegistryAndFinalityRoots) {
  const ReferenceGenesis ref;
  const GenesisRegistry reg = build_sn_registry();
  EXPECT_EQ(reg.registry_root, ref.registry_root);
  EXPECT_EQ(hex(reg.registry_root), "9f80754fe9ac6aa040e3bc1a215e9b2d45053c4f7160e3f1550a2194467d33a1");
  EXPECT_EQ(reg.finality_root, ref.finality_root);
  // The same hex is pinned in ffg_state_test.cpp for a default FfgState, so genesis starts from an
  // empty finality state.
  EXPECT_EQ(hex(reg.finality_root), "8ec4ccd3b3be20685fbd5dba25df7ef10385b99e18c193e1c063b707a1452757");
  EXPECT_EQ(reg.value, 0u);
  EXPECT_EQ(reg.node_count, 0u);
}

TEST(GenesisTest, StakeRoot) {
  const ReferenceGenesis ref;
  const Block block = genesis_block(network_params(Network::Testnet));
  EXPECT_EQ(block.header.stake_root, ref.stake_root);
  EXPECT_EQ(hex(block.header.stake_root), "8898d5f202939c1420c1685871b9392e8f54e816d0db8d012c1c40ec83d916e6");

  // The bytes written run from 0x01 to 0x21 with no value shared by two fields. Genesis has too
  // many zeros to reveal swapped fields or a wrong byte order; this state reveals both.
  StakeState s;
  s.field1.fill(0x01);
  s.field2 = 0x0203040506070809ULL;
  s.field3 = 0x0a0b0c0d;
  s.field4 = 0x0e;
  s.stake_rest_root.fill(0x0f);
  s.field6 = 0x10111213;
  s.field7 = 0x1415161718191a1bULL;
  s.registry_root.fill(0x1c);
  s.registry_node_count = 0x1d1e1f20;
  s.finality_root.fill(0x21);
  const Buf pre = cat({fill(32, 1), le64(0x0203040506070809ULL), le32(0x0a0b0c0d), Buf{0x0e}, fill(32, 0x0f),
                       le32(0x10111213), le64(0x1415161718191a1bULL), fill(32, 0x1c), le32(0x1d1e1f20),
                       fill(32, 0x21)});
  EXPECT_EQ(stake_root(s), tagged("QNMK/stake-root/v3", pre));
}

TEST(GenesisTest, TransactionAndCommitments) {
  const ReferenceGenesis ref;
  const Block block = genesis_block(network_params(Network::Mainnet));
  // Has to stop the test on failure, because the next line takes a reference to element 0.
  ASSERT_EQ(block.transactions.size(), 1u);
  const Transaction& tx = block.transactions[0];
  EXPECT_EQ(txid(tx), ref.txid);
  EXPECT_EQ(hex(txid(tx)), "629a8743919dc280dd55e5a36562fa2d4d19e53278e50d04548119cc2573fea2");
  EXPECT_EQ(wtxid(tx), ref.wtxid);
  EXPECT_EQ(hex(wtxid(tx)), "6a759a22b6d61c053880ce87775232d108c2dd70eb376654620a1ede9fc8f8e0");

  // Five commitments match the five leaves of the reference tree. Another count would change the
  // shape of the tree as well as its root.
  EXPECT_EQ(block_commitments(block, stake_change_sets(block)).size(), 5u);
  EXPECT_EQ(block.header.commitment_root, ref.commitment_root);
  EXPECT_EQ(hex(block.header.commitment_root), "0d290ba06ac0dddee495d8b28361b5397bf3fb8830b8598885b28e9dab0b6a4a");
  EXPECT_EQ(block.header.filter_header, ref.filter_header);
  // Equal to the header that filter_test.cpp pins for an empty filter after a zero header: the
  // genesis transaction adds no filter items.
  EXPECT_EQ(hex(block.header.filter_header), "660bdceab3c32d07420fa11c427172ef7793c809dafe93e2248428dcfd18f25d");
  EXPECT_TRUE(std::holds_alternative<seal::None>(block.seal));
  EXPECT_TRUE(block.votes.empty() && block.extensions.empty() && block.attestations.empty() &&
              block.evidence.empty());
}

TEST(GenesisTest, BlockIdsOfTheThreeNetworks) {
  const ReferenceGenesis ref;
  // bits and nonce are written out here instead of being read from network_params, so the
  // parameters themselves are tested too.
  struct Case {
    Network network;
    std::uint32_t bits;
    std::uint64_t nonce;
    const char* id;
  };
  const Case cases[] = {
      {Network::Mainnet, 0x1d00ffff, 13911304134ULL, "b3cde9cd19f96a4b640cfc61ad3c2c69c70f114cfc087d67e89a7676c066296f"},
      {Network::Testnet, 0x1e00ffff, 10378553, "99ec36232e19cbb83e629d65741e07143354abad41533518a7198a67aaa7bc55"},
      {Network::Regtest, 0x207fffff, 1, "fd0c86b68ddfe0640d0f716bc64b13d9ce240a51060c3e7f6ddda4a212e322a6"},
  };
  const BlockHeader mainnet_header = genesis_block(network_params(Network::Mainnet)).header;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const Block block = genesis_block(network_params(c.network));
    Writer w;
    encode_block_header(block.header, w);
    const Buf header = ref.header(c.bits, c.nonce);
    ASSERT_EQ(header.size(), 217u);
    EXPECT_EQ(w.bytes(), header);
    const Hash32 id = block_id(block);
    // At version 4 the id is the double SHA-256 of the encoded header alone, with no tag.
    EXPECT_EQ(id, ref_sha256(ref_sha256(header)));
    EXPECT_EQ(hex(id), c.id);
    // The id kept for the run is the same, on the first call and later ones.
    EXPECT_EQ(hex(genesis_id(network_params(c.network))), c.id);
    EXPECT_EQ(hex(genesis_id(network_params(c.network))), c.id);

    // Only bits and nonce differ between the networks.
    BlockHeader h = block.header;
    // Overwriting the two fields lets one comparison cover all the others.
    h.bits = mainnet_header.bits;
    h.nonce = mainnet_header.nonce;
    EXPECT_EQ(h, mainnet_header);
  }
}

// A record other than the network's own is never answered from what was
// kept for that network.
TEST(GenesisTest, GenesisIdOfOtherParameters) {
  // Asked for first, so that an id is already stored when the altered parameters arrive.
  const Hash32 kept = genesis_id(network_params(Network::Regtest));
  NetworkParams other = network_params(Network::Regtest);
  // The network stays Regtest and only the nonce moves, so a lookup by network alone would return
  // the wrong id.
  other.genesis_nonce += 1;
  const Hash32 id = genesis_id(other);
  EXPECT_NE(id, kept);
  EXPECT_EQ(id, block_id(genesis_block(other)));
  // The altered record must not have replaced the stored id either.
  EXPECT_EQ(genesis_id(network_params(Network::Regtest)), kept);
}

TEST(GenesisTest, BlockIdRuleByVersion) {
  Block block = genesis_block(network_params(Network::Regtest));
  const Hash32 v4_id = block_id(block);
  block.seal = seal::ParentHeader{};  // below version 5 the seal plays no part
  EXPECT_EQ(block_id(block), v4_id);

  // The seal is put back first, because the expected id below is built for a block without one.
  block.seal = seal::None{};
  block.header.version = 5;
  // The version is part of the header, so the header must be encoded again after the change to 5.
  Writer w;
  encode_block_header(block.header, w);
  const H32 header_hash = ref_sha256(ref_sha256(w.bytes()));
  // From version 5 the id is a tagged hash of two digests: the header's double SHA-256, then a
  // single SHA-256 of the encoded seal. An absent seal encodes as the one byte 0x00.
  const H32 expected = tagged("QNMK/block-id/v1", cat({header_hash, ref_sha256(Buf{0x00})}));
  EXPECT_EQ(block_id(block), expected);
  EXPECT_NE(block_id(block), header_hash);
  block.seal = seal::ParentHeader{};
  EXPECT_NE(block_id(block), expected);  // from version 5 the seal counts
}

}  // namespace
}  // namespace qnmk
