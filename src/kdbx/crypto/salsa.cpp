// Salsa20 keystream through libgcrypt, keyed as the protected values of a document need it.
#include "kdbx/crypto/salsa.h"

#include <gcrypt.h>

namespace kdbx::crypto {

const std::array<uint8_t, 8> SalsaIV = {0xE8, 0x30, 0x09, 0x4B, 0x97, 0x20, 0x5D, 0x2A};

Result<SalsaStream> NewSalsaStream(ByteView streamKey) {
  auto cipher = CipherHandle::Open(GCRY_CIPHER_SALSA20, GCRY_CIPHER_MODE_STREAM, "salsa20");
  if (!cipher) return Fail(cipher.error());
  SecureBytes key(32);
  gcry_md_hash_buffer(GCRY_MD_SHA256, key.data(), streamKey.data(), streamKey.size());
  if (auto st = cipher->SetKey(key, "salsa20"); !st) return Fail(st.error());
  if (auto st = cipher->SetIV(SalsaIV, "salsa20"); !st) return Fail(st.error());
  return SalsaStream(std::move(*cipher));
}

}  // namespace kdbx::crypto
