/*
 * Pins the three networks' parameters to literal values, so an edited constant fails here instead
 * of quietly changing a network. Lookups are crossed with each other: name to enum and back, and
 * enum to record by two routes. Names must match byte for byte, with no trimming or case folding.
 */
#include "qnmk/consensus/network.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qnmk {
namespace {

TEST(Network, FromNameIsExact) {
  EXPECT_EQ(network_from_name("mainnet"), Network::Mainnet);
  EXPECT_EQ(network_from_name("testnet"), Network::Testnet);
  EXPECT_EQ(network_from_name("regtest"), Network::Regtest);
  for (const char* bad : {"Mainnet", "MAINNET", "mainnet ", " mainnet", "main", "", "regtest\n"}) {
    EXPECT_EQ(network_from_name(bad), std::nullopt) << bad;
  }
  // The explicit length of 8 keeps the trailing NUL in the view. The const char* loop above can't
  // test this, since conversion from a C string stops at the NUL and would yield plain "mainnet".
  EXPECT_EQ(network_from_name(std::string_view("mainnet\0", 8)), std::nullopt);
}

TEST(Network, NameRoundTripsAndIndexesMatch) {
  for (Network n : {Network::Mainnet, Network::Testnet, Network::Regtest}) {
    EXPECT_EQ(network_from_name(network_name(n)), n);
    EXPECT_EQ(network_params(n).network, n);
    // Compares addresses, not contents: both accessors must refer to the same stored record.
    EXPECT_EQ(&network_params_by_index(static_cast<std::uint8_t>(n)), &network_params(n));
  }
  // The enum value doubles as the table index, so reordering the enumerators would pair networks
  // with the wrong records.
  EXPECT_EQ(static_cast<int>(Network::Mainnet), 0);
  EXPECT_EQ(static_cast<int>(Network::Testnet), 1);
  EXPECT_EQ(static_cast<int>(Network::Regtest), 2);
}

TEST(Network, ParameterRecords) {
  const auto& m = network_params(Network::Mainnet);
  const auto& t = network_params(Network::Testnet);
  const auto& r = network_params(Network::Regtest);

  EXPECT_EQ(m.address_prefix, "qnmk");
  EXPECT_EQ(t.address_prefix, "tqnmk");
  EXPECT_EQ(r.address_prefix, "rqnmk");

  for (const auto* p : {&m, &t, &r}) {
    EXPECT_EQ(p->min_stake, 1000000000u);
    EXPECT_EQ(p->genesis_time, 1791849600u);
    EXPECT_EQ(p->finality_domain, 1u);
  }
  EXPECT_EQ(m.voter_period, 144u);
  EXPECT_EQ(t.voter_period, 144u);
  EXPECT_EQ(r.voter_period, 10u);

  // The mainnet nonce does not fit in 32 bits.
  EXPECT_EQ(m.genesis_nonce, 13911304134ULL);
  EXPECT_EQ(t.genesis_nonce, 10378553u);
  EXPECT_EQ(r.genesis_nonce, 1u);

  EXPECT_EQ(m.genesis_bits, 0x1d00ffffu);
  EXPECT_EQ(t.genesis_bits, 0x1e00ffffu);
  EXPECT_EQ(r.genesis_bits, 0x207fffffu);

  // The magic is four ASCII bytes, first letter first.
  EXPECT_EQ(m.magic, (std::array<std::uint8_t, 4>{0x51, 0x4e, 0x4d, 0x4d}));
  EXPECT_EQ(t.magic, (std::array<std::uint8_t, 4>{0x51, 0x4e, 0x4d, 0x54}));
  EXPECT_EQ(r.magic, (std::array<std::uint8_t, 4>{0x51, 0x4e, 0x4d, 0x52}));
}

}  // namespace
}  // namespace qnmk
