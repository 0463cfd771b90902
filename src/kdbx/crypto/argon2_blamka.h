// Argon2's 1 KiB memory block and its compression function G (BlaMka), portable, AVX2, and AVX2
// with AVX-512's rotations.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kdbx::crypto::argon2 {

inline constexpr std::size_t kBlockWords = 128;

struct alignas(64) Block {
  uint64_t v[kBlockWords];
};

// Told word 0 of the block being made as soon as it is final, before the rest of the block is,
// so that the caller can start fetching the next reference block while G finishes. Not called
// when fn is null.
struct Word0Hook {
  void (*fn)(void* context, uint64_t word0) = nullptr;
  void* context = nullptr;
};

// out = G(x, y), or out ^= G(x, y) when xor_into (the passes after the first, version 0x13).
// scratch holds the state half-way through; out must overlap none of x, y and scratch.
using Compression = void (*)(const Block& x, const Block& y, Block& out, Block& scratch, bool xor_into,
                             Word0Hook hook);

void CompressPortable(const Block& x, const Block& y, Block& out, Block& scratch, bool xor_into, Word0Hook hook);
// Only on CPUs with AVX2.
void CompressAvx2(const Block& x, const Block& y, Block& out, Block& scratch, bool xor_into, Word0Hook hook);
// Only on CPUs with AVX-512F and AVX-512VL.
void CompressAvx512(const Block& x, const Block& y, Block& out, Block& scratch, bool xor_into, Word0Hook hook);

bool CpuHasAvx2();
bool CpuHasAvx512();

// The version that derivations use: the fastest one the CPU runs, unless another is forced.
Compression ChosenCompression();

// For tests only, so that every version this CPU runs goes through every vector; null ends it.
void ForceCompression(Compression compression);

}  // namespace kdbx::crypto::argon2
