// Buffers of several MiB in mappings of their own, on transparent huge pages where they fill them.
#pragma once

#include <cstddef>

namespace base {

// From this size on, the wiping allocator maps each buffer for itself: on 4 KiB pages the page
// faults of a fresh buffer of tens of MiB cost more than filling it, and giving it back to the
// system at once keeps the heap from holding it.
inline constexpr std::size_t kLargeBlock = std::size_t{2} << 20;

// An anonymous mapping of at least bytes, 2 MiB aligned, whose whole 2 MiB pieces are marked for
// transparent huge pages; a partial last piece stays on small pages, resident only as far as it
// is touched. Nothing is touched here. Null when the system refuses the mapping, errno telling why.
void* MapLargeBlock(std::size_t bytes) noexcept;
// Unmaps what MapLargeBlock mapped for the same bytes. Wiping is the caller's: only it knows which
// part it wrote, and wiping the rest would fault it in.
void UnmapLargeBlock(void* block, std::size_t bytes) noexcept;

}  // namespace base
