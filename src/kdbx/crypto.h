// The managers that pick the payload cipher and the protected-value stream by their IDs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/errors.h"
#include "kdbx/crypto/cipher.h"
#include "kdbx/protected_values.h"

namespace kdbx {

using base::ByteView, base::Bytes, base::OptBytes, base::Result, base::SecureBytes, base::Status;

using crypto::Encrypter;

extern const Bytes CipherAES;
extern const Bytes CipherTwoFish;
extern const Bytes CipherChaCha20;

class EncrypterManager {
 public:
  explicit EncrypterManager(std::unique_ptr<Encrypter> e) : Encrypter_(std::move(e)) {}
  SecureBytes Decrypt(ByteView data) { return Encrypter_->Decrypt(data); }
  SecureBytes Encrypt(ByteView data) { return Encrypter_->Encrypt(data); }
  Status CheckInput(ByteView data) const { return Encrypter_->CheckInput(data); }

 private:
  std::unique_ptr<Encrypter> Encrypter_;
};

// Compared in the order ChaCha20, Twofish, AES; no match gives ErrUnsupportedEncrypterType.
Result<EncrypterManager> NewEncrypterManager(const OptBytes& cipherID, ByteView key, const OptBytes& iv);

// Stream IDs: 0 none, 2 Salsa20, 3 ChaCha20; any other gives ErrUnsupportedStreamType.
Result<StreamManager> NewStreamManager(uint32_t id, ByteView key);

}  // namespace kdbx
