// The cost of announce-sign's own work: the text rule on a text of the
// longest allowed length, and validating, signing and writing the JSON line.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "qnmk/wallet_core/announcement.hpp"
#include "qnmk/wallet_core/link.hpp"

namespace {

using namespace qnmk;

// 400 code points of mixed scripts that pass every rule.
std::string long_text() {
  std::string t;
  const std::vector<std::string> words = {"Please ", "update ", "\u0436\u0438\u0432\u0435 ", "\u4e2d\u6587 ",
                                          "version ", "1.4.2 ",  "today, ", "\u00e9t\u00e9 "};
  std::size_t n = 0;
  for (std::size_t i = 0; n < 395; ++i) {
    const std::string& w = words[i % words.size()];
    t += w;
    std::size_t cps = 0;
    for (unsigned char c : w) cps += (c & 0xc0) != 0x80;
    n += cps;
  }
  while (n < 400) {
    t += '!';
    ++n;
  }
  return t;
}

void BM_CheckAnnouncementText400(benchmark::State& state) {
  const std::string text = long_text();
  if (check_announcement_text(text)) state.SkipWithError("the bench text does not pass");
  for (auto _ : state) benchmark::DoNotOptimize(check_announcement_text(text));
}
BENCHMARK(BM_CheckAnnouncementText400);

void BM_SignAnnouncementJson(benchmark::State& state) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(0x42);
  const Ed25519SigningKey key = Ed25519SigningKey::from_seed(seed);
  const Announcement a{.network = "testnet", .id = 9, .level = AnnouncementLevel::Critical, .text = long_text(),
                       .issued = 1700000000, .expires = 1700086400, .min_version = "1.4.2"};
  if (!sign_announcement_json(a, key)) state.SkipWithError("the bench announcement does not pass");
  for (auto _ : state) benchmark::DoNotOptimize(sign_announcement_json(a, key));
}
BENCHMARK(BM_SignAnnouncementJson);

}  // namespace
