// Message digests through libgcrypt's one-call scatter/gather hashing.
#include "kdbx/crypto/digest.h"

#include <gcrypt.h>

#include <cstdlib>
#include <vector>

namespace kdbx::crypto {

namespace {

// Hashing a memory buffer fails only on a programming error (unknown algorithm, bad flags), so a
// failure ends the process instead of producing a digest that was never computed.
void HashParts(int algo, unsigned flags, const uint8_t* key, std::size_t keyLen,
               std::initializer_list<ByteView> parts, uint8_t* out) {
  EnsureGcrypt();
  std::vector<gcry_buffer_t> iov;
  iov.reserve(parts.size() + 1);
  auto add = [&iov](const uint8_t* p, std::size_t n) {
    iov.push_back(gcry_buffer_t{0, 0, n, const_cast<uint8_t*>(p)});
  };
  if (flags & GCRY_MD_FLAG_HMAC) add(key, keyLen);
  for (ByteView part : parts) add(part.data(), part.size());
  if (gcry_md_hash_buffers(algo, flags, out, iov.data(), static_cast<int>(iov.size())) != 0) std::abort();
}

}  // namespace

void Sha256(std::initializer_list<ByteView> parts, std::span<uint8_t, 32> out) {
  HashParts(GCRY_MD_SHA256, 0, nullptr, 0, parts, out.data());
}

void Sha512(std::initializer_list<ByteView> parts, std::span<uint8_t, 64> out) {
  HashParts(GCRY_MD_SHA512, 0, nullptr, 0, parts, out.data());
}

void HmacSha256(ByteView key, std::initializer_list<ByteView> parts, std::span<uint8_t, 32> out) {
  HashParts(GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC, key.data(), key.size(), parts, out.data());
}

SecureBytes Hmac(MacHash hash, ByteView key, ByteView message) {
  const int algo = hash == MacHash::Sha1 ? GCRY_MD_SHA1 : hash == MacHash::Sha256 ? GCRY_MD_SHA256 : GCRY_MD_SHA512;
  SecureBytes out(gcry_md_get_algo_dlen(algo));
  HashParts(algo, GCRY_MD_FLAG_HMAC, key.data(), key.size(), {message}, out.data());
  return out;
}

}  // namespace kdbx::crypto
