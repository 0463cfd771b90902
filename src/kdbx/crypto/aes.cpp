// AES in CBC mode through libgcrypt, which picks the round count from the key length.
#include "kdbx/crypto/aes.h"

#include <gcrypt.h>

namespace kdbx::crypto {

Result<AESEncrypter> NewAESEncrypter(ByteView key, ByteView iv) {
  auto block = CbcCipher::New(GCRY_CIPHER_AES256, "aes", {16, 24, 32}, key, iv);
  if (!block) return Fail(block.error());
  return AESEncrypter(std::move(*block));
}

}  // namespace kdbx::crypto
