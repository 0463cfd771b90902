// The BlaMka compression of Argon2 in AVX2 with AVX-512's lane rotations, on 256-bit registers.
#define TARNWICK_SIMD __attribute__((target("avx2,avx512f,avx512vl"), always_inline)) inline
#define TARNWICK_SIMD_ROTATE 1
#include "kdbx/crypto/argon2_blamka_simd.h"

namespace kdbx::crypto::argon2 {

__attribute__((target("avx2,avx512f,avx512vl"))) void CompressAvx512(const Block& x, const Block& y, Block& out,
                                                                     Block& scratch, bool xor_into, Word0Hook hook) {
  CompressEither(x, y, out, scratch, xor_into, hook);
}

}  // namespace kdbx::crypto::argon2
