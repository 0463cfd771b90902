// Reserving, wiping and releasing Argon2's work memory.
#include "kdbx/crypto/argon2_memory.h"

#include <string.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "kdbx/crypto/argon2_blamka.h"

namespace kdbx::crypto::argon2 {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t RoundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

base::Result<WorkMemory> WorkMemory::Map(std::size_t blocks) {
  const std::size_t bytes = RoundUp(blocks * sizeof(Block), kHugePage);
  // Mapping one huge page more than needed leaves room to cut an aligned run out of it.
  const std::size_t padded = bytes + kHugePage;
  void* raw = mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) {
    const int err = errno;
    return base::Fail(base::ErrorKind::Kdf, "argon2: cannot reserve " + std::to_string(blocks) + " KiB: " + strerror(err));
  }
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = RoundUp(start, kHugePage);
  if (aligned > start) munmap(raw, aligned - start);
  if (const uintptr_t end = aligned + bytes; end < start + padded) {
    munmap(reinterpret_cast<void*>(end), start + padded - end);
  }
  void* mapping = reinterpret_cast<void*>(aligned);
  // Advice only: without transparent huge pages the memory works the same, only slower.
  madvise(mapping, bytes, MADV_HUGEPAGE);
  return WorkMemory(mapping, bytes, blocks);
}

WorkMemory::WorkMemory(void* mapping, std::size_t mapping_bytes, std::size_t blocks)
    : mapping_(mapping), mapping_bytes_(mapping_bytes), blocks_(static_cast<Block*>(mapping)), block_count_(blocks) {}

WorkMemory::WorkMemory(WorkMemory&& other) noexcept
    : mapping_(other.mapping_), mapping_bytes_(other.mapping_bytes_), blocks_(other.blocks_),
      block_count_(other.block_count_) {
  other.mapping_ = nullptr;
  other.blocks_ = nullptr;
}

WorkMemory::~WorkMemory() {
  if (mapping_ == nullptr) return;
  // Only the blocks: the rounding up to whole huge pages was never written, and wiping it would
  // fault it in.
  explicit_bzero(blocks_, block_count_ * sizeof(Block));
  munmap(mapping_, mapping_bytes_);
}

}  // namespace kdbx::crypto::argon2
