// The AES-256-CBC payload cipher.
#pragma once

#include "base/bytes.h"
#include "kdbx/crypto/cbc.h"
#include "kdbx/crypto/cipher.h"
#include "base/errors.h"

namespace kdbx::crypto {

using namespace base;

class AESEncrypter final : public Encrypter {
 public:
  explicit AESEncrypter(CbcCipher block) : block_(std::move(block)) {}
  SecureBytes Decrypt(ByteView data) override { return block_.Decrypt(data); }
  SecureBytes Encrypt(ByteView data) override { return block_.Encrypt(data); }
  Status CheckInput(ByteView data) const override { return block_.CheckInput(data); }

 private:
  CbcCipher block_;
};

// The key must be 16, 24 or 32 bytes (the master key always is 32), the IV 16 bytes.
Result<AESEncrypter> NewAESEncrypter(ByteView key, ByteView iv);

}  // namespace kdbx::crypto
