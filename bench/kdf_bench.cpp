// Key-derivation speed: AES-KDF rounds per second for our AES-NI loop, libgcrypt and the bare
// hardware bound, and Argon2d against libargon2 at the memory and pass counts of real databases.
#include <argon2.h>
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

// AnonHugePages of /proc/self/smaps_rollup in KiB: the anonymous memory on transparent huge pages.
long AnonHugePagesKiB() {
  std::ifstream rollup("/proc/self/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    if (line.rfind("AnonHugePages:", 0) == 0) return std::stol(line.substr(14));
  }
  return -1;
}

// The most AnonHugePages seen while run runs, sampled every millisecond from a second thread.
template <class Run>
long PeakAnonHugePagesKiB(Run&& run) {
  std::atomic<bool> done{false};
  long peak = -1;
  std::thread watcher([&] {
    while (!done.load()) {
      peak = std::max(peak, AnonHugePagesKiB());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  run();
  done = true;
  watcher.join();
  return peak;
}

// Arguments: MiB, passes, lanes. Ours and libargon2 (the reference build the program used
// before) take turns, the order swapped every round, so that both meet the same load on the
// machine; reports both medians, their ratio, and the memory on transparent huge pages during a
// run of each. The time column is ours.
void Argon2d(benchmark::State& state) {
  const base::Bytes password(32, 1), salt(32, 2);
  kdbx::crypto::Argon2Params p;
  p.Type = kdbx::crypto::Argon2Type::D;
  p.MemoryKiB = static_cast<uint32_t>(state.range(0) * 1024);
  p.Passes = static_cast<uint32_t>(state.range(1));
  p.Lanes = static_cast<uint32_t>(state.range(2));
  p.Password = password;
  p.Salt = salt;
  std::array<uint8_t, 32> ours_tag{}, reference_tag{};
  auto ours = [&] { return kdbx::crypto::Argon2(p, ours_tag).has_value(); };
  auto reference = [&] {
    argon2_context ctx{};
    ctx.out = reference_tag.data();
    ctx.outlen = static_cast<uint32_t>(reference_tag.size());
    ctx.pwd = const_cast<uint8_t*>(password.data());
    ctx.pwdlen = static_cast<uint32_t>(password.size());
    ctx.salt = const_cast<uint8_t*>(salt.data());
    ctx.saltlen = static_cast<uint32_t>(salt.size());
    ctx.t_cost = p.Passes;
    ctx.m_cost = p.MemoryKiB;
    ctx.lanes = ctx.threads = p.Lanes;
    ctx.version = ARGON2_VERSION_13;
    return argon2_ctx(&ctx, Argon2_d) == ARGON2_OK;
  };
  auto seconds = [](auto&& run, bool& ok) {
    const auto start = std::chrono::steady_clock::now();
    ok = run() && ok;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::vector<double> ours_times, reference_times;
  bool ok = true;
  for (auto _ : state) {
    double t_ours, t_reference;
    if (ours_times.size() % 2 == 0) {
      t_ours = seconds(ours, ok);
      t_reference = seconds(reference, ok);
    } else {
      t_reference = seconds(reference, ok);
      t_ours = seconds(ours, ok);
    }
    ours_times.push_back(t_ours);
    reference_times.push_back(t_reference);
    state.SetIterationTime(t_ours);
  }
  if (!ok) state.SkipWithError("argon2 failed");
  if (ours_tag != reference_tag) state.SkipWithError("the two tags differ");
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  const double ours_median = median(ours_times), reference_median = median(reference_times);
  state.counters["ours_ms"] = ours_median * 1e3;
  state.counters["libargon2_ms"] = reference_median * 1e3;
  state.counters["ratio"] = ours_median / reference_median;
  // Outside the timed runs: how much of each one's work memory sits on huge pages.
  state.counters["ours_huge_MiB"] = static_cast<double>(PeakAnonHugePagesKiB(ours)) / 1024;
  state.counters["libargon2_huge_MiB"] = static_cast<double>(PeakAnonHugePagesKiB(reference)) / 1024;
}

BENCHMARK_CAPTURE(AesKdf, ours_aesni, AesEngine::AesNi)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AesKdf, libgcrypt, AesEngine::Gcrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(AesKdfReference)->Unit(benchmark::kMillisecond);
BENCHMARK(Argon2d)
    ->ArgNames({"MiB", "passes", "lanes"})
    ->Args({64, 10, 2})
    ->Args({256, 4, 4})
    ->Args({64, 2, 8})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(4.0)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
