// Twofish in CBC mode through libgcrypt, which has 128- and 256-bit keys but no 192-bit ones.
#include "kdbx/crypto/twofish.h"

#include <gcrypt.h>

namespace kdbx::crypto {

Result<TwoFishEncrypter> NewTwoFishEncrypter(ByteView key, ByteView iv) {
  auto block = CbcCipher::New(GCRY_CIPHER_TWOFISH, "twofish", {16, 32}, key, iv);
  if (!block) return Fail(block.error());
  return TwoFishEncrypter(std::move(*block));
}

}  // namespace kdbx::crypto
