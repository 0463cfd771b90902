// libgcrypt's strong random source, started on first use.
#include "kdbx/crypto/random.h"

#include <gcrypt.h>

#include "kdbx/crypto/gcrypt.h"

namespace kdbx::crypto {

void RandomBytes(std::span<uint8_t> out) {
  EnsureGcrypt();
  gcry_randomize(out.data(), out.size(), GCRY_STRONG_RANDOM);
}

}  // namespace kdbx::crypto
