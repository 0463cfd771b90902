// BLAKE2b through libgcrypt where it offers the digest length, our own compression elsewhere.
#include "kdbx/crypto/blake2b.h"

#include <gcrypt.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>

#include "kdbx/crypto/gcrypt.h"

namespace kdbx::crypto {

namespace {

constexpr std::size_t kBlockBytes = 128;
constexpr std::size_t kMaxParts = 16;  // H0 is made of 14

uint64_t Load64(const uint8_t* p) {
  uint64_t w = 0;
  for (int i = 7; i >= 0; --i) w = (w << 8) | p[i];
  return w;
}

constexpr std::array<uint64_t, 8> kIv = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                         0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                         0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

constexpr uint8_t kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
};

void Mix(uint64_t* v, int a, int b, int c, int d, uint64_t x, uint64_t y) {
  v[a] = v[a] + v[b] + x;
  v[d] = std::rotr(v[d] ^ v[a], 32);
  v[c] = v[c] + v[d];
  v[b] = std::rotr(v[b] ^ v[c], 24);
  v[a] = v[a] + v[b] + y;
  v[d] = std::rotr(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = std::rotr(v[b] ^ v[c], 63);
}

// The compression function F of RFC 7693, section 3.2; counter is the byte count so far.
void CompressBlock(uint64_t* h, const uint8_t* block, uint64_t counter, bool last) {
  uint64_t m[16], v[16];
  for (int i = 0; i < 16; ++i) m[i] = Load64(block + 8 * i);
  for (int i = 0; i < 8; ++i) {
    v[i] = h[i];
    v[i + 8] = kIv[i];
  }
  v[12] ^= counter;  // the high word of the 128-bit counter stays 0: inputs here are far below 2^64
  if (last) v[14] = ~v[14];
  for (const auto& s : kSigma) {
    Mix(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    Mix(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    Mix(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    Mix(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    Mix(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    Mix(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    Mix(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    Mix(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) h[i] ^= v[i] ^ v[i + 8];
  explicit_bzero(m, sizeof m);
  explicit_bzero(v, sizeof v);
}

void OwnBlake2b(std::span<const HashPart> parts, std::span<uint8_t> out) {
  std::array<uint64_t, 8> h = kIv;
  h[0] ^= 0x01010000 ^ out.size();
  uint8_t buffer[kBlockBytes] = {};
  std::size_t filled = 0;
  uint64_t counter = 0;
  for (HashPart part : parts) {
    for (std::size_t at = 0; at < part.size();) {
      // A full buffer is compressed only once more input follows: the last block is flagged.
      if (filled == kBlockBytes) {
        CompressBlock(h.data(), buffer, counter, false);
        filled = 0;
      }
      const std::size_t n = std::min(kBlockBytes - filled, part.size() - at);
      std::copy_n(part.data() + at, n, buffer + filled);
      filled += n;
      counter += n;
      at += n;
    }
  }
  std::fill(buffer + filled, buffer + kBlockBytes, 0);
  CompressBlock(h.data(), buffer, counter, true);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(h[i / 8] >> (8 * (i % 8)));
  explicit_bzero(h.data(), sizeof h);
  explicit_bzero(buffer, sizeof buffer);
}

int GcryptAlgorithm(std::size_t digest_bytes) {
  switch (digest_bytes) {
    case 20: return GCRY_MD_BLAKE2B_160;
    case 32: return GCRY_MD_BLAKE2B_256;
    case 48: return GCRY_MD_BLAKE2B_384;
    case 64: return GCRY_MD_BLAKE2B_512;
    default: return 0;
  }
}

}  // namespace

void Blake2b(std::span<const HashPart> parts, std::span<uint8_t> out) {
  // libgcrypt has only four digest lengths; Argon2 tags may ask for any other, so those take our
  // own compression function.
  const int algo = GcryptAlgorithm(out.size());
  if (algo == 0 || parts.size() > kMaxParts) return OwnBlake2b(parts, out);
  EnsureGcrypt();
  gcry_buffer_t iov[kMaxParts];
  for (std::size_t i = 0; i < parts.size(); ++i) {
    iov[i] = gcry_buffer_t{0, 0, parts[i].size(), const_cast<uint8_t*>(parts[i].data())};
  }
  // Hashing memory fails only on a programming error, so it ends the process rather than hand
  // back a digest that was never computed.
  if (gcry_md_hash_buffers(algo, 0, out.data(), iov, static_cast<int>(parts.size())) != 0) std::abort();
}

void Blake2bLong(std::span<const HashPart> parts, std::span<uint8_t> out) {
  const uint32_t length = static_cast<uint32_t>(out.size());
  const uint8_t length_le[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
  if (parts.size() >= kMaxParts) std::abort();  // callers pass a handful of parts
  HashPart prefixed[kMaxParts];
  prefixed[0] = HashPart(length_le, 4);
  std::copy(parts.begin(), parts.end(), prefixed + 1);
  const std::span<const HashPart> input(prefixed, parts.size() + 1);
  if (out.size() <= 64) return Blake2b(input, out);

  // V1 from the input, then each V from the one before; every V but the last gives its first 32 bytes.
  uint8_t v[64];
  Blake2b(input, v);
  std::size_t done = 0;
  for (;;) {
    std::copy_n(v, 32, out.data() + done);
    done += 32;
    const HashPart previous[] = {HashPart(v, 64)};
    if (out.size() - done <= 64) {
      Blake2b(previous, out.subspan(done));
      break;
    }
    Blake2b(previous, v);
  }
  explicit_bzero(v, sizeof v);
}

}  // namespace kdbx::crypto
