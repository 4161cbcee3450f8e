#include "fund_keys.hpp"

#include <optional>
#include <vector>

#include "commands.hpp"
#include "file_helpers.hpp"
#include "output.hpp"
#include "qnmk/common/hex.hpp"
#include "qnmk/common/secret.hpp"
#include "qnmk/consensus/hash.hpp"
#include "qnmk/platform/files.hpp"
#include "qnmk/wallet_core/keys.hpp"

namespace qnmk::keytool {

std::string regtest_fund_seed_text(std::string_view fund, unsigned k) {
  std::string text;
  text.reserve(REGTEST_FUND_SEED_LEAD_IN.size() + fund.size() + REGTEST_FUND_SEED_SEPARATOR.size() + 2);
  text += REGTEST_FUND_SEED_LEAD_IN;
  text += fund;
  text += REGTEST_FUND_SEED_SEPARATOR;
  text += std::to_string(k);
  return text;
}

namespace {

// Key k of a fund on regtest: derived from public text.
Result<SecpSecret> regtest_fund_secret(std::string_view fund, unsigned k) {
  Hash32 digest = sha256(regtest_fund_seed_text(fund, k));
  SecpSecret secret(digest);
  secure_wipe(digest.data(), digest.size());  // a public test key, but a key all the same
  if (!secp256k1_ec_seckey_verify(secp256k1_context_static, secret.data())) {
    return fail(to_error(SignError{SignError::Kind::InvalidSecret}));
  }
  return secret;
}

}  // namespace

Result<void> run_fund_keys(FundKeys opts) {
  auto network = parse_network_arg(opts.network);
  if (!network) return fail(network.error());
  const std::uint8_t m = opts.threshold, n = opts.keys;
  if (m == 0 || m > n || n > MAX_FUND_KEYS) {
    return fail_message("need 1 <= threshold <= keys <= " + std::to_string(MAX_FUND_KEYS));
  }
  const NetworkParams& params = network_params(*network);
  const std::string_view net_name = network_name(*network);
  const bool regtest = *network == Network::Regtest;
  std::optional<std::string> folder;  // testnet and mainnet: made at the first key

  for (std::string_view fund : FUNDS) {
    std::vector<PublicKey33> keys;
    keys.reserve(n);
    for (unsigned k = 1; k <= n; ++k) {
      SecpSecret secret;
      if (regtest) {
        auto derived = regtest_fund_secret(fund, k);
        if (!derived) return fail(derived.error());
        secret = *derived;
      } else {
        if (!folder) {
          if (!opts.out) return fail_message("--out is required for testnet and mainnet");
          std::string dir = join_path(*opts.out, net_name);
          if (auto made = create_directories(dir); !made) return fail(os_error(made.error()));
          folder = std::move(dir);
        }
        auto drawn = random_secret();
        if (!drawn) return fail(to_error(drawn.error()));
        secret = *drawn;
        const std::string path = join_path(*folder, std::string(fund) + "-key-" + std::to_string(k) + ".secret");
        if (auto written = write_secret_file(path, secret); !written) return written;
      }
      keys.push_back(public_key_of(secret));
      secret.erase();
    }

    auto condition = key_set_condition(m, std::move(keys));
    if (!condition) return fail_message("invalid multisig parameters: " + display_tx_error(condition.error()));
    const LockHash lock = lock_hash(*condition);

    print_out("[" + std::string(net_name) + " " + std::string(fund) + "]\n");
    print_out("  type:      " + std::to_string(m) + "-of-" + std::to_string(n) + " multisig\n");
    auto address = address_of(lock, params);
    if (!address) return fail(to_error(address.error()));
    std::string rest = "  address:   " + *address + "\n  lock_hash: " + display_hash32(lock) + "\n";
    for (std::size_t i = 0; i < condition->keys.size(); ++i) {
      rest += "  pubkey[" + std::to_string(i) + "]: " + hex_encode(condition->keys[i]) + "\n";
    }
    print_out(rest);
  }
  return {};
}

}  // namespace qnmk::keytool
