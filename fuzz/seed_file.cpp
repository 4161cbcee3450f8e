// Finality seed files: the bytes are written to an in-memory file and read
// with finality_key_from_seed_file. A file is a seed exactly when it holds
// at most 256 bytes of UTF-8 whose trimmed text is an even number of hex
// digits giving at least 32 bytes; its key is then the seed's EIP-2333 key.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_check.hpp"
#include "qnmk/common/hex.hpp"
#include "qnmk/common/unicode.hpp"
#include "qnmk/wallet_core/finality_key.hpp"

using namespace qnmk;

namespace {

const std::string& seed_path() {
  static const std::string path = [] {
    const int fd = memfd_create("seed", 0);
    if (fd < 0) std::abort();
    return "/proc/self/fd/" + std::to_string(fd);
  }();
  return path;
}

int seed_fd() { return std::atoi(seed_path().c_str() + std::strlen("/proc/self/fd/")); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = seed_fd();
  FUZZ_CHECK(ftruncate(fd, 0) == 0);
  FUZZ_CHECK(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));

  const auto key = finality_key_from_seed_file(seed_path(), 2);

  std::optional<std::vector<std::uint8_t>> seed;
  const std::string_view text = fuzz::text_of(data, size);
  if (size <= 256 && is_valid_utf8(text)) {
    auto bytes = hex_decode(trim_white_space(text));
    if (bytes && bytes->size() >= 32) seed = std::move(*bytes);
  }
  FUZZ_CHECK(key.has_value() == seed.has_value());
  if (!key) {
    FUZZ_CHECK(key.error().kind == FinalityError::Kind::NotASeed && key.error().text == seed_path());
    return 0;
  }
  const auto want = eip2333_finality_key(*seed, TEST_FINALITY_COIN, 0);
  FUZZ_CHECK(want && std::memcmp(want->scalar().b, key->scalar().b, sizeof want->scalar().b) == 0);
  return 0;
}
