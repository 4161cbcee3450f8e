// How the announcement target reads an Announcement from the fuzzer's
// bytes; make_seeds builds its seeds against the same reading.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <array>

#include "qnmk/wallet_core/announcement.hpp"

namespace qnmk::fuzz {

// The order and kind of these reads are the input format. Changing one gives existing seeds a
// different meaning.
inline Announcement announcement_from(FuzzedDataProvider& in) {
  static constexpr std::array<const char*, 3> kNames{"mainnet", "testnet", "regtest"};
  Announcement a;
  const std::uint8_t pick = in.ConsumeIntegral<std::uint8_t>();
  // Picks below 240 share the three names evenly, 80 each; the other 16 of 256 try an arbitrary
  // name.
  a.network = pick < 240 ? kNames[pick % 3] : in.ConsumeRandomLengthString(16);
  a.id = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint64_t>(0, 3) : in.ConsumeIntegral<std::uint64_t>();
  a.level = static_cast<AnnouncementLevel>(in.ConsumeIntegralInRange<std::uint8_t>(0, 2));
  a.issued = in.ConsumeIntegral<std::uint64_t>();
  // The range runs two past the limit to reach both sides of it. The sum may wrap, which leaves
  // expires below issued.
  a.expires = in.ConsumeBool() ? a.issued + in.ConsumeIntegralInRange<std::uint64_t>(0, ANNOUNCEMENT_MAX_LIFETIME + 2)
                               : in.ConsumeIntegral<std::uint64_t>();
  if (in.ConsumeBool()) a.min_version = in.ConsumeRandomLengthString(20);
  a.text = in.ConsumeRemainingBytesAsString();
  return a;
}

}  // namespace qnmk::fuzz
