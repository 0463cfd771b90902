// Reserving, wiping and releasing Argon2's work memory.
#include "kdbx/crypto/argon2_memory.h"

#include <string.h>

#include <cerrno>
#include <string>

#include "base/large_blocks.h"
#include "kdbx/crypto/argon2_blamka.h"

namespace kdbx::crypto::argon2 {

base::Result<WorkMemory> WorkMemory::Map(std::size_t blocks) {
  const std::size_t bytes = blocks * sizeof(Block);
  void* mapping = base::MapLargeBlock(bytes);
  if (mapping == nullptr) {
    const int err = errno;
    return base::Fail(base::ErrorKind::Kdf, "argon2: cannot reserve " + std::to_string(blocks) + " KiB: " + strerror(err));
  }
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
  explicit_bzero(blocks_, block_count_ * sizeof(Block));
  base::UnmapLargeBlock(mapping_, mapping_bytes_);
}

}  // namespace kdbx::crypto::argon2
