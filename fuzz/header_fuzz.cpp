// Fuzz target: the outer header, its KDF parameters and the stored hashes, as read from an untrusted file.
#include <cstddef>
#include <cstdint>

#include "kdbx/hashes.h"
#include "kdbx/header.h"
#include "kdbx/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kdbx::ByteReader r(base::ByteView(data, size));
  kdbx::DBHeader header;
  if (header.readFrom(r)) {
    (void)header.String();
    kdbx::DBHashes hashes;
    if (hashes.readFrom(r)) (void)kdbx::ValidateSha256(header, hashes.Sha256);
  }
  return 0;
}
