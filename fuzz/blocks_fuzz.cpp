// Fuzz target: the hashed block stream of format 3.1 and gzip inflation of what it yields, and the
// input itself inflated as an attachment. Inflation is tried only on data that begins with gzip's
// magic bytes: every inflation first makes a wiping buffer of at least 64 KiB, which under the
// sanitizers cost more than all the rest (measured: 520 runs a second with it for every input), and
// data without the magic fails at its first byte.
#include <cstddef>
#include <cstdint>

#include "kdbx/blocks.h"
#include "kdbx/gzip.h"

namespace {

bool LooksLikeGzip(base::ByteView data) { return data.size() >= 2 && data[0] == 0x1f && data[1] == 0x8b; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const base::ByteView input(data, size);
  auto joined = kdbx::decomposeContentBlocks31(input);
  if (joined && LooksLikeGzip(*joined)) (void)kdbx::GunzipMembers(*joined);
  if (LooksLikeGzip(input)) (void)kdbx::GunzipAttachment(input);
  return 0;
}
