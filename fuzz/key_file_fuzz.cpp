// Fuzz target: the key that a key file's content stands for, in each of the key-file forms.
#include <cstddef>
#include <cstdint>

#include "kdbx/key_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)kdbx::KeyFromKeyFile(base::ByteView(data, size), "fuzz.keyx");
  return 0;
}
