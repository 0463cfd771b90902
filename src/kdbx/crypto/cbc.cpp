// CBC without padding over libgcrypt's block ciphers, restarted from the IV on every call.
#include "kdbx/crypto/cbc.h"

#include <gcrypt.h>

#include <algorithm>

namespace kdbx::crypto {

using base::ErrorKind, base::Fail, base::WipeMemory;

Result<CbcCipher> CbcCipher::New(int algo, std::string name, std::initializer_list<std::size_t> keySizes,
                                 ByteView key, ByteView iv) {
  if (std::find(keySizes.begin(), keySizes.end(), key.size()) == keySizes.end()) {
    return Fail(ErrorKind::Cipher, name + ": invalid key size " + std::to_string(key.size()));
  }
  if (iv.size() != kBlockSize) {
    return Fail(ErrorKind::Cipher, name + ": wrong IV size " + std::to_string(iv.size()) + ", want 16");
  }
  auto block = CipherHandle::Open(algo, GCRY_CIPHER_MODE_CBC, name);
  if (!block) return Fail(block.error());
  if (auto st = block->SetKey(key, name); !st) return Fail(st.error());
  return CbcCipher(std::move(*block), std::move(name), iv);
}

CbcCipher::CbcCipher(CipherHandle block, std::string name, ByteView iv)
    : block_(std::move(block)), name_(std::move(name)) {
  std::copy(iv.begin(), iv.end(), encryptionIV_.begin());
}

Status CbcCipher::CheckInput(ByteView data) const {
  if (data.size() % kBlockSize != 0) {
    return Fail(ErrorKind::Cipher, name_ + ": data length " + std::to_string(data.size()) +
                                       " is not a whole number of 16-byte blocks");
  }
  return {};
}

SecureBytes CbcCipher::Decrypt(ByteView data) { return Run(data, true); }
SecureBytes CbcCipher::Encrypt(ByteView data) { return Run(data, false); }

SecureBytes CbcCipher::Run(ByteView data, bool decrypt) {
  SecureBytes out(data.size());
  const std::size_t whole = data.size() - data.size() % kBlockSize;
  if (whole == 0) return out;
  gcry_error_t err = gcry_cipher_setiv(block_.get(), encryptionIV_.data(), encryptionIV_.size());
  if (err == 0) {
    err = decrypt ? gcry_cipher_decrypt(block_.get(), out.data(), whole, data.data(), whole)
                  : gcry_cipher_encrypt(block_.get(), out.data(), whole, data.data(), whole);
  }
  // The interface has no error result; a failed run must not hand back partial output.
  if (err != 0) WipeMemory(out.data(), out.size());
  return out;
}

}  // namespace kdbx::crypto
