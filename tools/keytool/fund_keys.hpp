// The team funds' multisig keys. On regtest they are fixed public test keys:
// key k of a fund has the secret SHA-256(lead-in || fund name || separator
// || k in decimal). These texts are published test values, not secrets, so
// regtest fund keys are the same on every machine and worth nothing.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qnmk::keytool {

inline constexpr std::uint8_t MAX_FUND_KEYS = 15;
inline constexpr std::array<std::string_view, 2> FUNDS{"dev-fund", "liquidity-pool"};

inline constexpr std::string_view REGTEST_FUND_SEED_LEAD_IN = "QNMK/regtestfund/";
inline constexpr std::string_view REGTEST_FUND_SEED_SEPARATOR = "/key/";
static_assert(REGTEST_FUND_SEED_LEAD_IN.size() == 17);
static_assert(REGTEST_FUND_SEED_SEPARATOR.size() == 5);

// The seed text of key k (from 1) of a fund on regtest.
std::string regtest_fund_seed_text(std::string_view fund, unsigned k);

}  // namespace qnmk::keytool
