// The portable BlaMka compression of Argon2 and the choice between it and the vector versions.
#include "kdbx/crypto/argon2_blamka.h"

#include <atomic>
#include <bit>

namespace kdbx::crypto::argon2 {

namespace {

std::atomic<Compression> forced{nullptr};

// The BLAKE2b round function with its additions replaced by a + b + 2 * lo32(a) * lo32(b).
inline uint64_t BlaMka(uint64_t a, uint64_t b) {
  return a + b + 2 * (a & 0xFFFFFFFF) * (b & 0xFFFFFFFF);
}

inline void Mix(uint64_t& a, uint64_t& b, uint64_t& c, uint64_t& d) {
  a = BlaMka(a, b);
  d = std::rotr(d ^ a, 32);
  c = BlaMka(c, d);
  b = std::rotr(b ^ c, 24);
  a = BlaMka(a, b);
  d = std::rotr(d ^ a, 16);
  c = BlaMka(c, d);
  b = std::rotr(b ^ c, 63);
}

// The permutation P over 16 words, which sit stride apart in pairs: word 2i at w[i * stride],
// word 2i + 1 right after it. The words are copied in and out so that they can live in registers.
inline void Permute(uint64_t* w, std::size_t stride) {
  uint64_t v[16];
  for (std::size_t i = 0; i < 8; ++i) {
    v[2 * i] = w[i * stride];
    v[2 * i + 1] = w[i * stride + 1];
  }
  Mix(v[0], v[4], v[8], v[12]);
  Mix(v[1], v[5], v[9], v[13]);
  Mix(v[2], v[6], v[10], v[14]);
  Mix(v[3], v[7], v[11], v[15]);
  Mix(v[0], v[5], v[10], v[15]);
  Mix(v[1], v[6], v[11], v[12]);
  Mix(v[2], v[7], v[8], v[13]);
  Mix(v[3], v[4], v[9], v[14]);
  for (std::size_t i = 0; i < 8; ++i) {
    w[i * stride] = v[2 * i];
    w[i * stride + 1] = v[2 * i + 1];
  }
}

}  // namespace

void CompressPortable(const Block& x, const Block& y, Block& out, Block& scratch, bool xor_into, Word0Hook hook) {
  uint64_t* q = scratch.v;
  for (std::size_t i = 0; i < kBlockWords; ++i) q[i] = x.v[i] ^ y.v[i];
  // The rows of the 8 x 8 matrix of 16-byte registers are 16 consecutive words, its columns
  // 8 word pairs 16 words apart.
  for (std::size_t row = 0; row < 8; ++row) Permute(q + 16 * row, 2);
  for (std::size_t column = 0; column < 8; ++column) {
    Permute(q + 2 * column, 16);
    for (std::size_t i = 0; i < 8; ++i) {
      for (std::size_t k = 2 * column + 16 * i; k < 2 * column + 16 * i + 2; ++k) {
        const uint64_t z = q[k] ^ x.v[k] ^ y.v[k];
        out.v[k] = xor_into ? out.v[k] ^ z : z;
      }
    }
    if (column == 0 && hook.fn != nullptr) hook.fn(hook.context, out.v[0]);
  }
}

bool CpuHasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
  }();
  return has;
}

bool CpuHasAvx512() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  }();
  return has;
}

Compression ChosenCompression() {
  if (Compression f = forced.load(std::memory_order_relaxed)) return f;
  if (CpuHasAvx512()) return CompressAvx512;
  if (CpuHasAvx2()) return CompressAvx2;
  return CompressPortable;
}

void ForceCompression(Compression compression) { forced.store(compression, std::memory_order_relaxed); }

}  // namespace kdbx::crypto::argon2
