// Byte strings: plain ones for public data, and the self-wiping buffer that every secret lives in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

using Bytes = std::vector<uint8_t>;
// A header field that may be absent, kept apart from one that is present but empty.
using OptBytes = std::optional<Bytes>;
using ByteView = std::span<const uint8_t>;

// Allocator that zeroes memory with explicit_bzero before giving it back, so a secret never
// outlives its buffer (also across reallocations when the buffer grows).
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept;
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};

void WipeMemory(void* p, std::size_t n) noexcept;

template <class T>
void WipingAllocator<T>::deallocate(T* p, std::size_t n) noexcept {
  WipeMemory(p, n * sizeof(T));
  std::allocator<T>{}.deallocate(p, n);
}

// Passwords, keys, key streams and decrypted payloads. Wiped when freed.
using SecureBytes = std::vector<uint8_t, WipingAllocator<uint8_t>>;

inline std::string_view AsText(const SecureBytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
inline std::string_view AsText(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }
inline ByteView AsBytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
inline SecureBytes ToSecure(std::string_view s) {
  return SecureBytes(reinterpret_cast<const uint8_t*>(s.data()), reinterpret_cast<const uint8_t*>(s.data()) + s.size());
}
inline SecureBytes ToSecure(ByteView b) { return SecureBytes(b.begin(), b.end()); }
inline Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Lowercase hexadecimal without separators, as the text renderings show bytes.
std::string Hex(ByteView b);

// Little-endian integers from the first bytes of a view that is known to be long enough.
uint16_t LoadU16(ByteView b);
uint32_t LoadU32(ByteView b);
uint64_t LoadU64(ByteView b);
void StoreU32(uint8_t* out, uint32_t v);
void StoreU64(uint8_t* out, uint64_t v);

// Compares in time that depends only on the lengths, never on where the bytes differ.
bool ConstantTimeEqual(ByteView a, ByteView b);

}  // namespace base
