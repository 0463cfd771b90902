// Fuzz target: the hashed block stream of format 3.1 and gzip inflation of what it yields.
#include <cstddef>
#include <cstdint>

#include "kdbx/blocks.h"
#include "kdbx/gzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto joined = kdbx::decomposeContentBlocks31(base::ByteView(data, size));
  if (joined) (void)kdbx::GunzipMembers(*joined);
  (void)kdbx::GunzipAttachment(base::ByteView(data, size));
  return 0;
}
