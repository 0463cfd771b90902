// Fuzz target: the variant dictionary of format 4 and the KDF parameters read from it.
#include <cstddef>
#include <cstdint>

#include "kdbx/variant_dictionary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const base::ByteView input(data, size);
  kdbx::VariantDictionary dict;
  if (dict.readVariantDictionary(input)) {
    (void)dict.String();
    (void)dict.Get("$UUID");
  }
  kdbx::KdfParameters kdf;
  if (kdf.readKdfParameters(input)) (void)kdf.String();
  return 0;
}
