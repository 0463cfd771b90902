// The heap's end from sbrk, its pages brought in by madvise.
#include "base/heap_growth.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace base {

void PrefaultHeapGrowth() {
  // The heap is the process's; its one reader of large documents reads on one thread.
  static std::uintptr_t done = 0;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(sbrk(0)) / page * page;
  // A heap that shrank since starts the count again from its end.
  if (done == 0 || end < done) {
    done = end;
    return;
  }
#ifdef MADV_POPULATE_WRITE
  if (end > done) madvise(reinterpret_cast<void*>(done), end - done, MADV_POPULATE_WRITE);
#endif
  done = end;
}

}  // namespace base
