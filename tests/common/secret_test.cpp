/*
 * Checks three holders of secret bytes: a growable SecretBuffer, a SecpSecret that erases to 0x01
 * bytes, and a SecretBytes that erases to zero. To see the erasing itself, the tests look at
 * memory beyond the current size, or at storage that they own and that outlasts the object.
 */
#include "qnmk/common/secret.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <vector>

namespace qnmk {
namespace {

std::vector<std::uint8_t> contents(const SecretBuffer& b) { return {b.bytes().begin(), b.bytes().end()}; }

TEST(SecretBuffer, GrowingKeepsTheContents) {
  SecretBuffer b(4);
  EXPECT_EQ(b.capacity(), 4u);
  EXPECT_TRUE(b.empty());
  b.append(std::string_view("abc"));
  const std::uint8_t* first = b.data();
  b.append(std::string_view("defgh"));  // past the capacity: a new allocation
  // The buffer needs 3 + 5 = 8 bytes and has room for 4, so it moves. A pointer taken from data()
  // is stale after such growth.
  EXPECT_NE(b.data(), first);
  b.push_back('!');
  for (int i = 0; i < 100; ++i) b.push_back(static_cast<std::uint8_t>(i));
  // 3 + 5 + 1 + 100 bytes.
  ASSERT_EQ(b.size(), 109u);
  EXPECT_GE(b.capacity(), b.size());
  EXPECT_EQ(b.view().substr(0, 9), "abcdefgh!");
  for (int i = 0; i < 100; ++i) EXPECT_EQ(b.data()[9 + i], i);
}

TEST(SecretBuffer, ShrinkWipesWhatItGivesUp) {
  SecretBuffer b(16);
  b.append(std::string_view("0123456789"));
  b.resize(3);
  EXPECT_EQ(b.view(), "012");
  // Ten still fits the capacity of 16, so the same allocation is used again and old digits would
  // show here.
  b.resize(10);  // the bytes come back zero, not as they were
  EXPECT_EQ(contents(b), (std::vector<std::uint8_t>{'0', '1', '2', 0, 0, 0, 0, 0, 0, 0}));

  b.clear();
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(b.capacity(), 16u);
  // Reads the full capacity although the size is 0, since clear() keeps the allocation.
  EXPECT_TRUE(std::all_of(b.data(), b.data() + b.capacity(), [](std::uint8_t c) { return c == 0; }));
}

TEST(SecretBuffer, CloneAndMove) {
  SecretBuffer a(32);
  a.append(std::string_view("secret"));
  SecretBuffer c = a.clone();
  EXPECT_EQ(c, a);
  EXPECT_EQ(c.capacity(), 32u);
  EXPECT_NE(c.data(), a.data());

  const std::uint8_t* data = a.data();
  SecretBuffer moved(std::move(a));
  // A move hands over the allocation itself, so no second copy of the secret is made.
  EXPECT_EQ(moved.data(), data);
  EXPECT_EQ(moved.view(), "secret");
  EXPECT_EQ(a.data(), nullptr);  // NOLINT(bugprone-use-after-move): the moved-from state is defined
  EXPECT_EQ(a.size(), 0u);

  SecretBuffer target(8);
  target.append(std::string_view("old"));
  target = std::move(moved);
  EXPECT_EQ(target.view(), "secret");
}

TEST(SecpSecret, ErasedAsAllOnes) {
  // The key bytes run from 0xa0 to 0xbf and none equals 0x01, so an erased key cannot be mistaken
  // for a live one.
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(0xa0 + i);
  const auto ones = [](const std::uint8_t* p) {
    return std::all_of(p, p + 32, [](std::uint8_t c) { return c == 0x01; });
  };

  EXPECT_TRUE(ones(SecpSecret().data()));
  SecpSecret s{std::span<const std::uint8_t, 32>(key)};
  EXPECT_TRUE(std::equal(key.begin(), key.end(), s.data()));
  s.erase();
  EXPECT_TRUE(ones(s.data()));

  // The destructor erases too, and the stores are not dropped as dead.
  alignas(SecpSecret) unsigned char storage[sizeof(SecpSecret)];
  auto* placed = new (storage) SecpSecret(std::span<const std::uint8_t, 32>(key));
  placed->~SecpSecret();
  // Looks at the first 32 bytes of the storage, so the key has to lie at the start of SecpSecret.
  EXPECT_TRUE(ones(reinterpret_cast<const std::uint8_t*>(storage)));
}

TEST(SecretBytes, ZeroedWhenGone) {
  alignas(SecretBytes<32>) unsigned char storage[sizeof(SecretBytes<32>)];
  auto* placed = new (storage) SecretBytes<32>();
  // A nonzero fill makes the zeros found afterwards the destructor's work.
  std::fill(placed->bytes.begin(), placed->bytes.end(), 0x5a);
  placed->~SecretBytes<32>();
  EXPECT_TRUE(std::all_of(storage, storage + 32, [](unsigned char c) { return c == 0; }));

  SecretBytes<4> w;
  w.bytes = {1, 2, 3, 4};
  w.wipe();
  EXPECT_EQ(w.bytes, (std::array<std::uint8_t, 4>{}));

  std::array<std::uint8_t, 5> raw = {9, 9, 9, 9, 9};
  // Only the first three of five bytes are in range; the remaining nines show that the fill stops
  // there.
  secure_fill(raw.data(), 3, 0x01);
  EXPECT_EQ(raw, (std::array<std::uint8_t, 5>{1, 1, 1, 9, 9}));
  secure_wipe(raw.data(), raw.size());
  EXPECT_EQ(raw, (std::array<std::uint8_t, 5>{}));
}

}  // namespace
}  // namespace qnmk
