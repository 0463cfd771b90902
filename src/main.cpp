// Entry point: hardens the process, then hands control to the command tree.
#include <alloca.h>
#include <malloc.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iostream>

#include "cmd/launcher_argument.h"
#include "cmd/root.h"
#include "util/harden.h"

namespace {

// The vector registers still hold what the last hashes and ciphers worked on (the transformed key,
// measured), and the dynamic linker's lazy-binding trampoline saves them onto the stack at every
// first call of a library function on the way out.
void ClearVectorRegisters() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx")) {
    asm volatile("vzeroall" : : : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
                 "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
  } else {
    asm volatile(
        "pxor %%xmm0, %%xmm0\n pxor %%xmm1, %%xmm1\n pxor %%xmm2, %%xmm2\n pxor %%xmm3, %%xmm3\n"
        "pxor %%xmm4, %%xmm4\n pxor %%xmm5, %%xmm5\n pxor %%xmm6, %%xmm6\n pxor %%xmm7, %%xmm7\n"
        "pxor %%xmm8, %%xmm8\n pxor %%xmm9, %%xmm9\n pxor %%xmm10, %%xmm10\n pxor %%xmm11, %%xmm11\n"
        "pxor %%xmm12, %%xmm12\n pxor %%xmm13, %%xmm13\n pxor %%xmm14, %%xmm14\n pxor %%xmm15, %%xmm15"
        :
        :
        : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12",
          "xmm13", "xmm14", "xmm15");
  }
  // Libraries may use the 16 registers that only AVX-512 has.
  if (__builtin_cpu_supports("avx512f")) {
    asm volatile(
        "vpxord %%zmm16, %%zmm16, %%zmm16\n vpxord %%zmm17, %%zmm17, %%zmm17\n vpxord %%zmm18, %%zmm18, %%zmm18\n"
        "vpxord %%zmm19, %%zmm19, %%zmm19\n vpxord %%zmm20, %%zmm20, %%zmm20\n vpxord %%zmm21, %%zmm21, %%zmm21\n"
        "vpxord %%zmm22, %%zmm22, %%zmm22\n vpxord %%zmm23, %%zmm23, %%zmm23\n vpxord %%zmm24, %%zmm24, %%zmm24\n"
        "vpxord %%zmm25, %%zmm25, %%zmm25\n vpxord %%zmm26, %%zmm26, %%zmm26\n vpxord %%zmm27, %%zmm27, %%zmm27\n"
        "vpxord %%zmm28, %%zmm28, %%zmm28\n vpxord %%zmm29, %%zmm29, %%zmm29\n vpxord %%zmm30, %%zmm30, %%zmm30\n"
        "vpxord %%zmm31, %%zmm31, %%zmm31" ::
            : "memory");
  }
#endif
}

// How far below the caller's frame the stack has been used: the resident pages that follow on
// from it, at most region bytes. Pages never touched hold nothing, and zeroing them would only add
// to the process's memory (a mebibyte on every call).
std::size_t UsedStackBelow(const char* top, std::size_t region) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(top) & ~(page - 1);
  std::size_t depth = 0;
  while (depth + page <= region) {
    unsigned char resident = 0;
    if (mincore(reinterpret_cast<void*>(start - depth - page), page, &resident) != 0 || !(resident & 1)) break;
    depth += page;
  }
  return depth + (reinterpret_cast<std::uintptr_t>(top) - start);
}

// Zeroes the stack below the caller's frame, where the frames of the commands lay: the key
// derivation, the hashes and the reading of the master password leave copies there that no
// destructor wipes. As deep as those frames went, within the limit that the stack size safely
// allows; then the vector registers, which would be saved onto it again.
[[gnu::noinline]] void WipeStackBelowCaller() {
  size_t region = 1 << 20;
  if (struct rlimit limit; getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    region = std::min<size_t>(region, limit.rlim_cur / 4);
  }
  char here;
  const std::size_t used = UsedStackBelow(&here, region);
  void* below = alloca(used);
  explicit_bzero(below, used);
  asm volatile("" : : "r"(below) : "memory");
  ClearVectorRegisters();
}

}  // namespace

int main(int argc, char** argv) {
  // First of all: a secret must never exist in a process that could dump it or be read by another.
  if (auto st = util::HardenProcess(); !st) {
    std::cout << "Error: " << st.error().message() << "\n";
    return 1;
  }
  // Fixed heap thresholds: glibc otherwise raises them after freeing a large buffer, and freeing a
  // large tree of records then hands heap memory back to the system and merges free chunks over
  // and over (measured: a tenth of a 100,000-entry listing). Below 4 MiB, blocks come from the
  // heap, whose pages come in batches: a group of thousands of entries grows its list by doubling,
  // and each mapping of its own would fault page by page and be unmapped at the next (measured: a
  // fifteenth off a listing of groups of 2,000).
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  // The heap grows a quarter mebibyte at a time, whose pages the document reader brings in with
  // one call each (base::PrefaultHeapGrowth): measured a twentieth off a 5,000-entry listing, for
  // a tenth of a mebibyte more memory.
  mallopt(M_TOP_PAD, 256 << 10);
  // Before anything else reads the arguments: the launcher's one may be the master password.
  cmd::TakeLauncherArgument(argc, argv);
  const int status = cmd::RunProgram(argc, argv);
  WipeStackBelowCaller();
  return status;
}
