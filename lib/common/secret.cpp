/*
 * Wipes memory and manages a growable byte buffer that zeroes its storage before freeing it.
 * Growth goes through grow_to, which copies into a fresh zeroed block and wipes the old one;
 * destruction and move assignment go through release. Bytes past size_ stay zero, which lets
 * resize extend the buffer without clearing anything.
 */
#include "qnmk/common/secret.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qnmk {

void secure_wipe(void* p, std::size_t n) noexcept {
  if (p != nullptr && n != 0) sodium_memzero(p, n);
}

void secure_fill(void* p, std::size_t n, std::uint8_t b) noexcept {
  volatile std::uint8_t* v = static_cast<volatile std::uint8_t*>(p);
  for (std::size_t i = 0; i < n; ++i) v[i] = b;
  // The empty asm takes p and declares memory clobbered, so the compiler must assume the filled
  // bytes are read and cannot drop the stores.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

SecpSecret::SecpSecret(std::span<const std::uint8_t, 32> bytes) noexcept {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

SecretBuffer::SecretBuffer(std::size_t capacity) { grow_to(capacity); }

SecretBuffer::~SecretBuffer() { release(); }

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
  // The source must forget the block, or both destructors would wipe and free it.
  other.data_ = nullptr;
  other.size_ = 0;
  other.capacity_ = 0;
}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.data_ = nullptr;
    other.size_ = 0;
    other.capacity_ = 0;
  }
  return *this;
}

SecretBuffer SecretBuffer::clone() const {
  SecretBuffer copy(capacity_);
  copy.append(bytes());
  return copy;
}

void SecretBuffer::release() noexcept {
  if (data_ != nullptr) {
    secure_wipe(data_, capacity_);
    std::free(data_);
  }
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

void SecretBuffer::grow_to(std::size_t capacity) {
  if (capacity <= capacity_) return;
  // A realloc would not do here: it may move the data and free the old block without wiping it.
  auto* fresh = static_cast<std::uint8_t*>(std::calloc(capacity, 1));
  if (fresh == nullptr) throw std::bad_alloc();
  if (data_ != nullptr) {
    std::memcpy(fresh, data_, size_);
    secure_wipe(data_, capacity_);
    std::free(data_);
  }
  data_ = fresh;
  capacity_ = capacity;
}

void SecretBuffer::reserve(std::size_t n) { grow_to(n); }

void SecretBuffer::resize(std::size_t n) {
  // Doubling keeps repeated push_back calls cheap, and the max covers a request beyond double as
  // well as a capacity of zero.
  if (n > capacity_) grow_to(std::max(n, capacity_ * 2));
  if (n < size_) secure_wipe(data_ + n, size_ - n);
  // Bytes between the old and the new size are already zero: the allocation
  // starts zeroed and every shrink wipes what it gives up.
  size_ = n;
}

void SecretBuffer::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  const std::size_t old = size_;
  resize(old + bytes.size());
  std::memcpy(data_ + old, bytes.data(), bytes.size());
}

void SecretBuffer::append(std::string_view text) {
  append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void SecretBuffer::push_back(std::uint8_t b) {
  resize(size_ + 1);
  data_[size_ - 1] = b;
}

void SecretBuffer::clear() noexcept {
  // The whole capacity is wiped, but the block is kept for reuse.
  secure_wipe(data_, capacity_);
  size_ = 0;
}

bool SecretBuffer::operator==(const SecretBuffer& other) const noexcept {
  return size_ == other.size_ && (size_ == 0 || std::memcmp(data_, other.data_, size_) == 0);
}

}  // namespace qnmk
