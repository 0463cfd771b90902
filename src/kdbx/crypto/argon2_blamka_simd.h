// The body of the vector BlaMka compression, four 64-bit lanes per register, for each vector
// build of it: its file defines TARNWICK_SIMD (the target attribute of every function here) and
// TARNWICK_SIMD_ROTATE (1 where the target rotates lanes in one instruction), includes this
// header once and calls CompressEither.
// Hand-written: G is nearly all of Argon2's time, and the portable version runs it a word at a
// time. Only these functions are compiled for the vector target, so the program runs on any
// x86-64 and picks them at run time.
#pragma once

#include <immintrin.h>

#include <utility>

#include "kdbx/crypto/argon2_blamka.h"

namespace kdbx::crypto::argon2 {
namespace {

TARNWICK_SIMD __m256i Load(const uint64_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
TARNWICK_SIMD void Store(uint64_t* p, __m256i v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
TARNWICK_SIMD __m256i Xor(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }

// a + b + 2 * lo32(a) * lo32(b) in each lane.
TARNWICK_SIMD __m256i BlaMka(__m256i a, __m256i b) {
  const __m256i product = _mm256_mul_epu32(a, b);
  return _mm256_add_epi64(_mm256_add_epi64(a, b), _mm256_add_epi64(product, product));
}

TARNWICK_SIMD __m256i Rotr32(__m256i v) { return _mm256_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)); }
#if TARNWICK_SIMD_ROTATE
// AVX-512 rotates a 64-bit lane in one instruction; the 63-bit rotation takes three without.
TARNWICK_SIMD __m256i Rotr24(__m256i v) { return _mm256_ror_epi64(v, 24); }
TARNWICK_SIMD __m256i Rotr16(__m256i v) { return _mm256_ror_epi64(v, 16); }
TARNWICK_SIMD __m256i Rotr63(__m256i v) { return _mm256_ror_epi64(v, 63); }
#else
TARNWICK_SIMD __m256i Rotr24(__m256i v) {
  const __m256i bytes = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10,
                                         3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10);
  return _mm256_shuffle_epi8(v, bytes);
}
TARNWICK_SIMD __m256i Rotr16(__m256i v) {
  const __m256i bytes = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9,
                                         2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9);
  return _mm256_shuffle_epi8(v, bytes);
}
TARNWICK_SIMD __m256i Rotr63(__m256i v) { return Xor(_mm256_srli_epi64(v, 63), _mm256_add_epi64(v, v)); }
#endif

// N independent sets of four mixes, one mix per lane of a[i], b[i], c[i], d[i]. A mix is a
// chain of some thirty cycles; several chains in flight keep the vector units busy.
template <int N>
struct Chains {
  __m256i a[N], b[N], c[N], d[N];
};

// One step of the mix, x = x + y + 2 * lo32(x) * lo32(y) and z = (z ^ x) >>> r, across all chains.
// The loops are unrolled so that every value stays in a register.
template <__m256i (*Rotate)(__m256i), int N>
TARNWICK_SIMD void Step(__m256i (&x)[N], const __m256i (&y)[N], __m256i (&z)[N]) {
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) x[i] = BlaMka(x[i], y[i]);
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) z[i] = Rotate(Xor(z[i], x[i]));
}

template <int N>
TARNWICK_SIMD void Mix(Chains<N>& s) {
  Step<Rotr32>(s.a, s.b, s.d);
  Step<Rotr24>(s.c, s.d, s.b);
  Step<Rotr16>(s.a, s.b, s.d);
  Step<Rotr63>(s.c, s.d, s.b);
}

// P over four rows of x ^ y into q. Row words v0..v15 sit as a = v0..v3, b = v4..v7,
// c = v8..v11, d = v12..v15: the column step works lane by lane, and for the diagonal step b, c
// and d turn by one, two and three lanes.
TARNWICK_SIMD void PermuteRows(const uint64_t* x, const uint64_t* y, uint64_t* q) {
  Chains<4> s;
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    s.a[i] = Xor(Load(x + 16 * i), Load(y + 16 * i));
    s.b[i] = Xor(Load(x + 16 * i + 4), Load(y + 16 * i + 4));
    s.c[i] = Xor(Load(x + 16 * i + 8), Load(y + 16 * i + 8));
    s.d[i] = Xor(Load(x + 16 * i + 12), Load(y + 16 * i + 12));
  }
  Mix(s);
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    s.b[i] = _mm256_permute4x64_epi64(s.b[i], _MM_SHUFFLE(0, 3, 2, 1));
    s.c[i] = _mm256_permute4x64_epi64(s.c[i], _MM_SHUFFLE(1, 0, 3, 2));
    s.d[i] = _mm256_permute4x64_epi64(s.d[i], _MM_SHUFFLE(2, 1, 0, 3));
  }
  Mix(s);
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    Store(q + 16 * i, s.a[i]);
    Store(q + 16 * i + 4, _mm256_permute4x64_epi64(s.b[i], _MM_SHUFFLE(2, 1, 0, 3)));
    Store(q + 16 * i + 8, _mm256_permute4x64_epi64(s.c[i], _MM_SHUFFLE(1, 0, 3, 2)));
    Store(q + 16 * i + 12, _mm256_permute4x64_epi64(s.d[i], _MM_SHUFFLE(0, 3, 2, 1)));
  }
}

// P over columns 2k and 2k + 1 of q, then the result XOR x ^ y (and XOR the old block after the
// first pass) into out. Register i holds the word pair (v2i, v2i+1) of the left column in its low
// half and of the right one in its high half, loaded 16 words apart, which makes two chains:
// a = (r0, r1), b = (r2, r3), c = (r4, r5), d = (r6, r7). The column step needs no shuffle, and
// the diagonal step only swaps words within halves: b = ((v5, v6), (v7, v4)), c = (r5, r4),
// d = ((v15, v12), (v13, v14)).
template <bool XorInto>
TARNWICK_SIMD void PermuteColumns(const uint64_t* q, const uint64_t* x, const uint64_t* y, uint64_t* out) {
  Chains<2> s;
  __m256i* registers[8] = {&s.a[0], &s.a[1], &s.b[0], &s.b[1], &s.c[0], &s.c[1], &s.d[0], &s.d[1]};
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) *registers[i] = Load(q + 16 * i);
  Mix(s);
  __m256i b0 = _mm256_alignr_epi8(s.b[1], s.b[0], 8), b1 = _mm256_alignr_epi8(s.b[0], s.b[1], 8);
  __m256i d0 = _mm256_alignr_epi8(s.d[0], s.d[1], 8), d1 = _mm256_alignr_epi8(s.d[1], s.d[0], 8);
  s.b[0] = b0, s.b[1] = b1, s.d[0] = d0, s.d[1] = d1;
  std::swap(s.c[0], s.c[1]);
  Mix(s);
  b0 = _mm256_alignr_epi8(s.b[0], s.b[1], 8), b1 = _mm256_alignr_epi8(s.b[1], s.b[0], 8);
  d0 = _mm256_alignr_epi8(s.d[1], s.d[0], 8), d1 = _mm256_alignr_epi8(s.d[0], s.d[1], 8);
  s.b[0] = b0, s.b[1] = b1, s.d[0] = d0, s.d[1] = d1;
  std::swap(s.c[0], s.c[1]);
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    __m256i z = Xor(*registers[i], Xor(Load(x + 16 * i), Load(y + 16 * i)));
    if constexpr (XorInto) z = Xor(z, Load(out + 16 * i));
    Store(out + 16 * i, z);
  }
}

template <bool XorInto>
TARNWICK_SIMD void Compress(const Block& x, const Block& y, Block& out, Block& scratch, Word0Hook hook) {
  PermuteRows(x.v, y.v, scratch.v);
  PermuteRows(x.v + 64, y.v + 64, scratch.v + 64);
  // Column pair 0 first: it holds word 0, which tells the caller the next reference block while
  // the other three pairs are computed.
  PermuteColumns<XorInto>(scratch.v, x.v, y.v, out.v);
  if (hook.fn != nullptr) hook.fn(hook.context, out.v[0]);
  for (std::size_t column = 2; column < 8; column += 2) {
    PermuteColumns<XorInto>(scratch.v + 2 * column, x.v + 2 * column, y.v + 2 * column, out.v + 2 * column);
  }
}

// The whole compression with its mode chosen at run time, as a Compression.
TARNWICK_SIMD void CompressEither(const Block& x, const Block& y, Block& out, Block& scratch, bool xor_into,
                                  Word0Hook hook) {
  if (xor_into) {
    Compress<true>(x, y, out, scratch, hook);
  } else {
    Compress<false>(x, y, out, scratch, hook);
  }
}

}  // namespace
}  // namespace kdbx::crypto::argon2
