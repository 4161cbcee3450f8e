// Plain node key files (and the secret-hex parser under them): accepted
// exactly when the text is UTF-8 holding, once trimmed, 64 hex digits of a
// valid secret; the secret's hex is then the trimmed text in lower case.
#include <secp256k1.h>

#include <string>

#include "fuzz_check.hpp"
#include "qnmk/common/hex.hpp"
#include "qnmk/common/unicode.hpp"
#include "qnmk/wallet_core/keys.hpp"
#include "qnmk/wallet_core/node_key_ops.hpp"

using namespace qnmk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  const auto secret = parse_plain_node_key(fuzz::bytes_of(data, size));

  bool want = false;
  std::string lower;
  if (is_valid_utf8(text)) {
    const std::string_view digits = trim_white_space(text);
    std::array<std::uint8_t, 32> raw{};
    if (digits.size() == 64 && hex_decode_into(digits, raw) &&
        secp256k1_ec_seckey_verify(secp256k1_context_static, raw.data()) == 1) {
      want = true;
      for (const char c : digits) lower.push_back(fuzz::ascii_lower(c));
    }
  }
  FUZZ_CHECK(secret.has_value() == want);
  if (!secret) {
    FUZZ_CHECK(secret.error().kind == NodeKeyError::Kind::NotAKey);
    return 0;
  }
  FUZZ_CHECK(secret_to_hex(*secret).view() == lower);
  const auto again = parse_secret_hex(lower);
  FUZZ_CHECK(again && *again == *secret);
  return 0;
}
