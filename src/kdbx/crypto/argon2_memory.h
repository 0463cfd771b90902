// The work memory of one Argon2 derivation: a single mapping, wiped before it is given back.
#pragma once

#include <cstddef>

#include "base/errors.h"

namespace kdbx::crypto::argon2 {

struct Block;

class WorkMemory {
 public:
  // Maps room for that many 1 KiB blocks, 2 MiB aligned and marked for transparent huge pages:
  // on 4 KiB pages nearly every reference to a random block misses the TLB. Nothing is touched
  // here; the first pass faults the pages in as it writes them, which measured faster than
  // populating the mapping up front. A failed mapping is a Kdf error.
  static base::Result<WorkMemory> Map(std::size_t blocks);

  WorkMemory(WorkMemory&& other) noexcept;
  WorkMemory& operator=(WorkMemory&&) = delete;
  WorkMemory(const WorkMemory&) = delete;
  WorkMemory& operator=(const WorkMemory&) = delete;
  // Wipes the blocks, then unmaps.
  ~WorkMemory();

  Block* blocks() const { return blocks_; }

 private:
  WorkMemory(void* mapping, std::size_t mapping_bytes, std::size_t blocks);

  void* mapping_ = nullptr;
  std::size_t mapping_bytes_ = 0;
  Block* blocks_ = nullptr;
  std::size_t block_count_ = 0;
};

}  // namespace kdbx::crypto::argon2
