// Fuzz target: the variant dictionary of format 4, the KDF parameters read from it, and the
// Argon2 run they ask for, within its limits or refused.
#include <cstddef>
#include <cstdint>

#include "kdbx/credentials.h"
#include "kdbx/variant_dictionary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const base::ByteView input(data, size);
  kdbx::VariantDictionary dict;
  if (dict.readVariantDictionary(input)) {
    (void)dict.String();
    (void)dict.Get("$UUID");
  }
  kdbx::KdfParameters kdf;
  if (kdf.readKdfParameters(input)) {
    (void)kdf.String();
    (void)kdbx::Argon2ParamsOf(kdf);
  }
  return 0;
}
