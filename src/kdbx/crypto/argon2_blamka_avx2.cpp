// The BlaMka compression of Argon2 in AVX2, four 64-bit lanes per register.
#include <immintrin.h>

#include "kdbx/crypto/argon2_blamka.h"

// Hand-written: G is nearly all of Argon2's time, and a portable build runs it two words at a time.
// Only these functions are compiled for AVX2, so the program runs anywhere and picks them at run time.
#define TARNWICK_AVX2 __attribute__((target("avx2"), always_inline)) inline

namespace kdbx::crypto::argon2 {

namespace {

TARNWICK_AVX2 __m256i Load(const uint64_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
TARNWICK_AVX2 void Store(uint64_t* p, __m256i v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }

// a + b + 2 * lo32(a) * lo32(b) in each lane.
TARNWICK_AVX2 __m256i BlaMka(__m256i a, __m256i b) {
  const __m256i product = _mm256_mul_epu32(a, b);
  return _mm256_add_epi64(_mm256_add_epi64(a, b), _mm256_add_epi64(product, product));
}

TARNWICK_AVX2 __m256i Rotr32(__m256i v) { return _mm256_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)); }
TARNWICK_AVX2 __m256i Rotr24(__m256i v) {
  const __m256i bytes = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10,
                                         3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10);
  return _mm256_shuffle_epi8(v, bytes);
}
TARNWICK_AVX2 __m256i Rotr16(__m256i v) {
  const __m256i bytes = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9,
                                         2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9);
  return _mm256_shuffle_epi8(v, bytes);
}
TARNWICK_AVX2 __m256i Rotr63(__m256i v) { return _mm256_xor_si256(_mm256_srli_epi64(v, 63), _mm256_add_epi64(v, v)); }

// Four mixes side by side, one per lane.
TARNWICK_AVX2 void Mix(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  a = BlaMka(a, b);
  d = Rotr32(_mm256_xor_si256(d, a));
  c = BlaMka(c, d);
  b = Rotr24(_mm256_xor_si256(b, c));
  a = BlaMka(a, b);
  d = Rotr16(_mm256_xor_si256(d, a));
  c = BlaMka(c, d);
  b = Rotr63(_mm256_xor_si256(b, c));
}

// P over one row, words v0..v15 as a = v0..v3, b = v4..v7, c = v8..v11, d = v12..v15: the column
// step works lane by lane; for the diagonal step b, c and d turn by one, two and three lanes.
TARNWICK_AVX2 void PermuteRow(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  Mix(a, b, c, d);
  b = _mm256_permute4x64_epi64(b, _MM_SHUFFLE(0, 3, 2, 1));
  c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
  d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(2, 1, 0, 3));
  Mix(a, b, c, d);
  b = _mm256_permute4x64_epi64(b, _MM_SHUFFLE(2, 1, 0, 3));
  c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
  d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(0, 3, 2, 1));
}

// P over two neighbouring columns at once: r[i] holds the word pair (v2i, v2i+1) of the left
// column in its low half and of the right one in its high half, so the column step needs no
// shuffle and the diagonal step only swaps words within halves.
TARNWICK_AVX2 void PermuteColumns(__m256i* r) {
  Mix(r[0], r[2], r[4], r[6]);
  Mix(r[1], r[3], r[5], r[7]);
  __m256i b0 = _mm256_alignr_epi8(r[3], r[2], 8);  // (v5, v6)
  __m256i b1 = _mm256_alignr_epi8(r[2], r[3], 8);  // (v7, v4)
  __m256i d0 = _mm256_alignr_epi8(r[6], r[7], 8);  // (v15, v12)
  __m256i d1 = _mm256_alignr_epi8(r[7], r[6], 8);  // (v13, v14)
  Mix(r[0], b0, r[5], d0);
  Mix(r[1], b1, r[4], d1);
  r[2] = _mm256_alignr_epi8(b0, b1, 8);
  r[3] = _mm256_alignr_epi8(b1, b0, 8);
  r[6] = _mm256_alignr_epi8(d1, d0, 8);
  r[7] = _mm256_alignr_epi8(d0, d1, 8);
}

template <bool XorInto>
TARNWICK_AVX2 void Compress(const Block& x, const Block& y, Block& out, Block& scratch, Word0Hook hook) {
  uint64_t* q = scratch.v;
  // Two rows at a time, so that two independent chains of mixes share the execution units.
  for (std::size_t row = 0; row < 8; row += 2) {
    __m256i r[8];
    for (std::size_t i = 0; i < 8; ++i) {
      const std::size_t k = 16 * row + 4 * i;
      r[i] = _mm256_xor_si256(Load(x.v + k), Load(y.v + k));
    }
    PermuteRow(r[0], r[1], r[2], r[3]);
    PermuteRow(r[4], r[5], r[6], r[7]);
    for (std::size_t i = 0; i < 8; ++i) Store(q + 16 * row + 4 * i, r[i]);
  }
  // Column pair 0 first: it holds word 0, which tells the caller the next reference block.
  for (std::size_t column = 0; column < 8; column += 2) {
    __m256i r[8];
    for (std::size_t i = 0; i < 8; ++i) r[i] = Load(q + 2 * column + 16 * i);
    PermuteColumns(r);
    for (std::size_t i = 0; i < 8; ++i) {
      const std::size_t k = 2 * column + 16 * i;
      __m256i z = _mm256_xor_si256(r[i], _mm256_xor_si256(Load(x.v + k), Load(y.v + k)));
      if constexpr (XorInto) z = _mm256_xor_si256(z, Load(out.v + k));
      Store(out.v + k, z);
    }
    if (column == 0 && hook.fn != nullptr) hook.fn(hook.context, out.v[0]);
  }
}

}  // namespace

__attribute__((target("avx2"))) void CompressAvx2(const Block& x, const Block& y, Block& out, Block& scratch,
                                                  bool xor_into, Word0Hook hook) {
  if (xor_into) {
    Compress<true>(x, y, out, scratch, hook);
  } else {
    Compress<false>(x, y, out, scratch, hook);
  }
}

}  // namespace kdbx::crypto::argon2
