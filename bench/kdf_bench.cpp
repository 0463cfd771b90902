// Key-derivation speed: AES-KDF rounds per second for our AES-NI loop, libgcrypt and the bare
// hardware bound, and Argon2d at the memory and pass counts of real databases.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <array>
#include <cstring>

#include "base/bytes.h"
#include "kdbx/crypto/kdf.h"

namespace {

using kdbx::crypto::AesEngine;

constexpr uint64_t kRounds = 1 << 20;

void AesKdf(benchmark::State& state, AesEngine engine) {
  if (engine == AesEngine::AesNi && !kdbx::crypto::HasAesNi()) {
    state.SkipWithError("this CPU has no AES-NI");
    return;
  }
  base::Bytes key(32, 0x5A);
  std::array<uint8_t, 32> block{};
  for (auto _ : state) {
    if (!kdbx::crypto::AesTransform(key, block, kRounds, engine)) state.SkipWithError("transform failed");
    benchmark::DoNotOptimize(block);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRounds));
}

// The hardware bound: two independent chains of 14 aesenc each per round, as an AES-256 round
// transform of both halves needs, with nothing else in the loop.
__attribute__((target("aes"))) void TwoAesencChains(uint8_t* block, uint64_t rounds) {
  __m128i k[14];
  for (int i = 0; i < 14; ++i) k[i] = _mm_set1_epi32(0x01010101 * (i + 1));
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16));
  for (uint64_t n = 0; n < rounds; ++n) {
#pragma GCC unroll 16
    for (int i = 0; i < 14; ++i) {
      a = _mm_aesenc_si128(a, k[i]);
      b = _mm_aesenc_si128(b, k[i]);
    }
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(block), a);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 16), b);
}

void AesKdfReference(benchmark::State& state) {
  if (!kdbx::crypto::HasAesNi()) {
    state.SkipWithError("this CPU has no AES-NI");
    return;
  }
  std::array<uint8_t, 32> block{};
  for (auto _ : state) {
    TwoAesencChains(block.data(), kRounds);
    benchmark::DoNotOptimize(block);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRounds));
}

// Arguments: MiB, passes, lanes.
void Argon2d(benchmark::State& state) {
  const base::Bytes password(32, 1), salt(32, 2);
  kdbx::crypto::Argon2Params p;
  p.Type = kdbx::crypto::Argon2Type::D;
  p.MemoryKiB = static_cast<uint32_t>(state.range(0) * 1024);
  p.Passes = static_cast<uint32_t>(state.range(1));
  p.Lanes = static_cast<uint32_t>(state.range(2));
  p.Password = password;
  p.Salt = salt;
  std::array<uint8_t, 32> tag{};
  for (auto _ : state) {
    if (!kdbx::crypto::Argon2(p, tag)) state.SkipWithError("argon2 failed");
    benchmark::DoNotOptimize(tag);
  }
}

BENCHMARK_CAPTURE(AesKdf, ours_aesni, AesEngine::AesNi)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AesKdf, libgcrypt, AesEngine::Gcrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(AesKdfReference)->Unit(benchmark::kMillisecond);
BENCHMARK(Argon2d)
    ->ArgNames({"MiB", "passes", "lanes"})
    ->Args({64, 10, 2})
    ->Args({256, 4, 4})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
