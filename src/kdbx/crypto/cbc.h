// CBC over a 16-byte block cipher of libgcrypt, without padding: the part that AES and Twofish share.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "base/bytes.h"
#include "base/errors.h"
#include "kdbx/crypto/cipher.h"
#include "kdbx/crypto/gcrypt.h"

namespace kdbx::crypto {

using base::ByteView, base::Result, base::SecureBytes, base::Status;

class CbcCipher final : public Encrypter {
 public:
  static constexpr std::size_t kBlockSize = 16;

  // algo is libgcrypt's GCRY_CIPHER_* constant; keySizes the key lengths the cipher accepts;
  // name ("aes", "twofish") prefixes error messages. The IV must be 16 bytes.
  static Result<CbcCipher> New(int algo, std::string name, std::initializer_list<std::size_t> keySizes,
                               ByteView key, ByteView iv);

  // Both start a fresh chain from the stored IV on every call and return output of the input's
  // length; nothing is padded or unpadded. A trailing partial block (which CheckInput refuses)
  // comes out as zeros.
  SecureBytes Decrypt(ByteView data) override;
  SecureBytes Encrypt(ByteView data) override;
  // Refuses data that is not a whole number of 16-byte blocks.
  Status CheckInput(ByteView data) const override;

 private:
  CbcCipher(CipherHandle block, std::string name, ByteView iv);
  SecureBytes Run(ByteView data, bool decrypt);

  CipherHandle block_;
  std::string name_;
  std::array<uint8_t, kBlockSize> encryptionIV_{};
};

}  // namespace kdbx::crypto
