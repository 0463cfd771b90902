// Fuzz target: the inner header of a decrypted format-4 payload, with its attachment pool.
#include <cstddef>
#include <cstdint>

#include "kdbx/content.h"
#include "kdbx/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kdbx::ByteReader r(base::ByteView(data, size));
  kdbx::InnerHeader header;
  if (!header.readFrom(r)) return 0;
  (void)header.String();
  for (const auto& binary : header.Binaries.items) (void)binary.GetContentBytes();
  return 0;
}
