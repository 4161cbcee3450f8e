#include "fund_keys.hpp"

#include <string>
#include <utility>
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

// The key files of one run (testnet and mainnet): all of them or none. The
// folders and files it made go again when the run fails, so a failed run
// leaves nothing to refuse the next one; no key of them has been shown yet.
class FundKeyFiles {
 public:
  FundKeyFiles() = default;
  FundKeyFiles(const FundKeyFiles&) = delete;
  FundKeyFiles& operator=(const FundKeyFiles&) = delete;
  ~FundKeyFiles() {
    if (kept_) return;
    for (auto it = written_.rbegin(); it != written_.rend(); ++it) remove_file_if_same(it->first, it->second);
    remove_empty_directories(made_folders_);
  }

  // Every path the run would write, refused in the order it would write
  // them when anything is there, before anything is made.
  static Result<void> check_free(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      if (anything_at(path)) return fail(already_exists_error(path));
    }
    return {};
  }

  // The network's folder and its missing parents, 0700 whatever the umask.
  Result<void> make_folder(const std::string& folder) {
    auto made = create_directories(folder, 0700);
    if (!made) return fail(creating_context(folder, os_error(made.error())));
    made_folders_ = std::move(*made);
    return {};
  }

  Result<void> write(const std::string& path, const SecpSecret& secret) {
    auto id = write_secret_file_with_id(path, secret.view());
    if (!id) return fail(id.error());
    written_.emplace_back(path, *id);
    return {};
  }

  void keep() noexcept { kept_ = true; }

 private:
  std::vector<std::string> made_folders_;
  std::vector<std::pair<std::string, FileId>> written_;
  bool kept_ = false;
};

std::string key_file_path(const std::string& folder, std::string_view fund, unsigned k) {
  return join_path(folder, std::string(fund) + "-key-" + std::to_string(k) + ".secret");
}

// The report block of one fund.
Result<std::string> fund_report(std::string_view net_name, const NetworkParams& params, std::string_view fund,
                                std::uint8_t m, std::vector<PublicKey33> keys) {
  const std::uint8_t n = static_cast<std::uint8_t>(keys.size());
  auto condition = key_set_condition(m, std::move(keys));
  if (!condition) return fail_message("invalid multisig parameters: " + display_tx_error(condition.error()));
  const LockHash lock = lock_hash(*condition);
  auto address = address_of(lock, params);
  if (!address) return fail(to_error(address.error()));
  std::string text = "[" + std::string(net_name) + " " + std::string(fund) + "]\n";
  text += "  type:      " + std::to_string(m) + "-of-" + std::to_string(n) + " multisig\n";
  text += "  address:   " + *address + "\n  lock_hash: " + display_hash32(lock) + "\n";
  for (std::size_t i = 0; i < condition->keys.size(); ++i) {
    text += "  pubkey[" + std::to_string(i) + "]: " + hex_encode(condition->keys[i]) + "\n";
  }
  return text;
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

  // Testnet and mainnet: every file is checked to be free before the folder
  // or any file is made, and all are written before any report is printed.
  FundKeyFiles files;
  std::string folder;
  if (!regtest) {
    if (!opts.out) return fail_message("--out is required for testnet and mainnet");
    folder = join_path(*opts.out, net_name);
    std::vector<std::string> paths;
    for (std::string_view fund : FUNDS) {
      for (unsigned k = 1; k <= n; ++k) paths.push_back(key_file_path(folder, fund, k));
    }
    if (auto free = FundKeyFiles::check_free(paths); !free) return free;
    if (auto made = files.make_folder(folder); !made) return made;
  }

  std::string report;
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
        auto drawn = random_secret();
        if (!drawn) return fail(to_error(drawn.error()));
        secret = *drawn;
        if (auto written = files.write(key_file_path(folder, fund, k), secret); !written) return written;
      }
      keys.push_back(public_key_of(secret));
      secret.erase();
    }
    auto block = fund_report(net_name, params, fund, m, std::move(keys));
    if (!block) return fail(block.error());
    report += *block;
  }
  files.keep();
  print_out(report);
  return {};
}

}  // namespace qnmk::keytool
