// The encrypted node key file reader. The first byte picks the expected
// network and the password; the rest is the file. Its checks run against a
// model of their order, and a file that opens is the one the writer makes
// from the same secret, costs, salt and nonce.
//
// Key stretching would make the fuzzer crawl: files whose costs lie in the
// accepted ranges but above a small cap are skipped, so the fuzzer spends
// its time on the checks around the derivation (the seeds use the cap).
#include <array>

#include "fuzz_check.hpp"
#include "qnmk/common/unicode.hpp"
#include "qnmk/consensus/network.hpp"
#include "qnmk/wallet_core/node_key_file.hpp"

using namespace qnmk;
using K = NodeKeyError::Kind;

namespace {

constexpr KdfParams kCostCap{64, 2, 2};
constexpr std::array<std::string_view, 3> kPasswords{"fuzzing-password", "", "another password"};

std::optional<NodeKeyError> header_model(ByteView f, Network expected, std::optional<KdfParams>& params) {
  if (f.size() < 8) return NodeKeyError::of(K::NotAKey);
  if (f[7] != 1) return NodeKeyError::unsupported_version(f[7]);
  if (f.size() == 8) return NodeKeyError::of(K::NotAKey);
  const std::size_t n = f[8];
  if (n > 16 || f.size() - 9 < n) return NodeKeyError::of(K::NotAKey);
  const std::string_view name(reinterpret_cast<const char*>(f.data() + 9), n);
  const std::string_view want = network_name(expected);
  if (name != want) {
    std::string found = "another network";
    if (is_valid_utf8(name)) {
      if (auto known = network_from_name(name)) found = network_name(*known);
    }
    return NodeKeyError::wrong_network(found, std::string(want));
  }
  if (f.size() < 9 + n + 12) return NodeKeyError::of(K::NotAKey);
  params = KdfParams{fuzz::le32_at(f, 9 + n), fuzz::le32_at(f, 13 + n), fuzz::le32_at(f, 17 + n)};
  if (f.size() < 9 + n + 28) return NodeKeyError::of(K::NotAKey);
  if (!kdf_params_accepted(*params)) return NodeKeyError::of(K::NotAKey);
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Network expected = static_cast<Network>(data[0] % 3);
  const std::string_view password = kPasswords[(data[0] / 3) % kPasswords.size()];
  const ByteView file = fuzz::bytes_of(data + 1, size - 1);

  constexpr std::string_view magic = NODE_KEY_FILE_MAGIC;
  FUZZ_CHECK(is_encrypted_node_key(file) ==
             (file.size() >= magic.size() && std::equal(magic.begin(), magic.end(), file.begin())));
  if (!is_encrypted_node_key(file)) return 0;

  std::optional<KdfParams> params;
  const auto header_error = header_model(file, expected, params);
  if (!header_error && (params->m_cost > kCostCap.m_cost || params->t_cost > kCostCap.t_cost ||
                        params->p_cost > kCostCap.p_cost)) {
    return 0;
  }

  const auto secret = decrypt_node_key_file(file, expected, password);
  if (header_error) {
    FUZZ_CHECK(!secret && secret.error() == *header_error);
    return 0;
  }
  if (!secret) {
    FUZZ_CHECK(secret.error() == NodeKeyError::of(K::WrongPasswordOrDamaged));
    return 0;
  }
  // Opened: the file is exactly what the writer makes of this secret.
  FUZZ_CHECK(file.size() == ENCRYPTED_NODE_KEY_FILE_SIZE);
  // Every network's name is 7 bytes long: the salt is at 21 + 7, the nonce
  // after the blob version at 38 + 7.
  const auto salt = file.subspan<21 + 7, NODE_KEY_SALT_BYTES>();
  const auto nonce = file.subspan<38 + 7, NODE_KEY_NONCE_BYTES>();
  const auto again = encrypted_node_key_bytes(expected, *secret, password, *params, salt, nonce);
  if (password.size() < 8) {
    FUZZ_CHECK(!again);  // the writer refuses short passwords the reader takes
    return 0;
  }
  FUZZ_CHECK(again && std::equal(again->begin(), again->end(), file.begin()));
  return 0;
}
