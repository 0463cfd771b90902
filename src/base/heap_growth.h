// Bringing in the heap's fresh pages ahead of their first use.
#pragma once

namespace base {

// Brings in, in one call, the pages that the allocator has taken from the system since the last
// call: its top pad (M_TOP_PAD) reaches ahead of what it has handed out, and a reader that builds a
// large tree would otherwise take a page fault on each, at over a microsecond apiece on a virtual
// machine. Only pages the heap holds already, so the memory in use stays what it would be. The
// first call only notes where the heap ends. Nothing on a kernel without MADV_POPULATE_WRITE.
void PrefaultHeapGrowth();

}  // namespace base
