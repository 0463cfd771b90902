// The heap's fresh pages are resident after the call, and only those the heap holds.
#include "base/heap_growth.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace base {
namespace {

// Resident pages of [from, to), whole pages.
std::size_t Resident(std::uintptr_t from, std::uintptr_t to) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> state((to - from) / page);
  if (state.empty() || mincore(reinterpret_cast<void*>(from), to - from, state.data()) != 0) return 0;
  std::size_t n = 0;
  for (unsigned char s : state) n += s & 1;
  return n;
}

TEST(HeapGrowthTest, BringsInThePagesTheHeapTookSinceTheLastCall) {
#ifndef MADV_POPULATE_WRITE
  GTEST_SKIP() << "no MADV_POPULATE_WRITE";
#endif
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // Blocks below the mmap threshold come from the heap; malloc writes only their headers, one
  // page in sixteen, so most of what the heap takes for them is never touched.
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
  mallopt(M_TOP_PAD, 1 << 20);
  struct Blocks {
    std::vector<void*> held;
    ~Blocks() {
      for (void* b : held) free(b);
      mallopt(M_TOP_PAD, 128 << 10);
    }
  } blocks;
  PrefaultHeapGrowth();
  const auto start = reinterpret_cast<std::uintptr_t>(sbrk(0)) / page * page;
  for (int i = 0; i < 64; ++i) blocks.held.push_back(malloc(64 << 10));
  const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0)) / page * page;
  // AddressSanitizer's allocator, for one, takes its memory by mmap.
  if (end <= start) GTEST_SKIP() << "this allocator does not grow the heap through brk";
  const std::size_t pages = (end - start) / page;
  if (Resident(start, end) == pages) GTEST_SKIP() << "the heap's new pages are resident already";
  PrefaultHeapGrowth();
  EXPECT_EQ(Resident(start, end), pages);
  // Nothing past the heap's end.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(sbrk(0)) / page * page, end);
}

}  // namespace
}  // namespace base
