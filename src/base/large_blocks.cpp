// Mapping and unmapping large buffers on 2 MiB boundaries.
#include "base/large_blocks.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>

namespace base {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kPage = 4096;

std::size_t RoundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }
// Whole small pages, at least one.
std::size_t MappedSize(std::size_t bytes) { return bytes == 0 ? kPage : RoundUp(bytes, kPage); }

}  // namespace

void* MapLargeBlock(std::size_t bytes) noexcept {
  if (bytes > SIZE_MAX - 2 * kHugePage) {
    errno = ENOMEM;
    return nullptr;
  }
  const std::size_t size = MappedSize(bytes);
  // One huge page more than needed leaves room to cut an aligned run out of the mapping.
  const std::size_t padded = size + kHugePage;
  void* raw = mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = RoundUp(start, kHugePage);
  if (aligned > start) munmap(raw, aligned - start);
  if (const uintptr_t end = aligned + size; end < start + padded) {
    munmap(reinterpret_cast<void*>(end), start + padded - end);
  }
  void* block = reinterpret_cast<void*>(aligned);
  // Advice only: without transparent huge pages the memory works the same, only slower.
  if (const std::size_t whole = size / kHugePage * kHugePage; whole > 0) madvise(block, whole, MADV_HUGEPAGE);
  return block;
}

void UnmapLargeBlock(void* block, std::size_t bytes) noexcept {
  if (block != nullptr) munmap(block, MappedSize(bytes));
}

}  // namespace base
