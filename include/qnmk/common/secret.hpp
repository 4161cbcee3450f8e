// Memory that holds secrets: keys, seeds, passwords and the bytes of key files.
//
// Every type here wipes its whole allocation before the memory is released,
// on every path, and never leaves an unwiped copy behind when it grows.
// Secrets never live in std::string: short strings sit inside the object
// (small-string optimisation) and copies escape any wiping.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qnmk {

// Zeroes n bytes in a way the compiler cannot drop.
void secure_wipe(void* p, std::size_t n) noexcept;

// Writes the byte b into n bytes in a way the compiler cannot drop.
void secure_fill(void* p, std::size_t n, std::uint8_t b) noexcept;

// A byte buffer for secrets. Its capacity is fixed when it is made (reserve
// what the secret can need up front); should it have to grow anyway, the old
// allocation is wiped before it is freed.
class SecretBuffer {
 public:
  SecretBuffer() noexcept = default;
  explicit SecretBuffer(std::size_t capacity);
  ~SecretBuffer();

  SecretBuffer(SecretBuffer&& other) noexcept;
  SecretBuffer& operator=(SecretBuffer&& other) noexcept;
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;

  // A new buffer with the same bytes (and the same capacity).
  SecretBuffer clone() const;

  std::uint8_t* data() noexcept { return data_; }
  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }

  std::span<std::uint8_t> span() noexcept { return {data_, size_}; }
  std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }
  // The bytes as text (they are not checked to be UTF-8).
  std::string_view view() const noexcept {
    return {reinterpret_cast<const char*>(data_), size_};
  }

  // Sets the size; bytes past the old size are zero. Grows (wiping) if needed.
  void resize(std::size_t n);
  void reserve(std::size_t n);
  void append(std::span<const std::uint8_t> bytes);
  void append(std::string_view text);
  void push_back(std::uint8_t b);
  // Wipes the contents and sets the size to 0; the capacity stays.
  void clear() noexcept;

  bool operator==(const SecretBuffer& other) const noexcept;

 private:
  void release() noexcept;
  void grow_to(std::size_t capacity);

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A fixed-size secret (a seed, a file key, an Ed25519 secret seed); zeroed
// when it goes out of scope. Copies are wiped the same way.
template <std::size_t N>
struct SecretBytes {
  std::array<std::uint8_t, N> bytes{};

  SecretBytes() noexcept = default;
  SecretBytes(const SecretBytes&) noexcept = default;
  SecretBytes& operator=(const SecretBytes&) noexcept = default;
  ~SecretBytes() { secure_wipe(bytes.data(), N); }

  std::uint8_t* data() noexcept { return bytes.data(); }
  const std::uint8_t* data() const noexcept { return bytes.data(); }
  static constexpr std::size_t size() noexcept { return N; }
  std::span<std::uint8_t, N> span() noexcept { return bytes; }
  std::span<const std::uint8_t, N> view() const noexcept { return bytes; }
  void wipe() noexcept { secure_wipe(bytes.data(), N); }
  bool operator==(const SecretBytes&) const noexcept = default;
};

// A 32-byte secp256k1 secret key. When erased (explicitly, or when it goes
// out of scope) all 32 bytes become 0x01, the key tool's erased-key pattern.
class SecpSecret {
 public:
  SecpSecret() noexcept { bytes_.fill(0x01); }
  explicit SecpSecret(std::span<const std::uint8_t, 32> bytes) noexcept;
  SecpSecret(const SecpSecret&) noexcept = default;
  SecpSecret& operator=(const SecpSecret&) noexcept = default;
  ~SecpSecret() { erase(); }

  void erase() noexcept { secure_fill(bytes_.data(), bytes_.size(), 0x01); }

  std::uint8_t* data() noexcept { return bytes_.data(); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  std::span<const std::uint8_t, 32> view() const noexcept { return bytes_; }
  std::span<std::uint8_t, 32> span() noexcept { return bytes_; }
  bool operator==(const SecpSecret&) const noexcept = default;

 private:
  std::array<std::uint8_t, 32> bytes_;
};

}  // namespace qnmk
