// ChaCha20 and XChaCha20: the payload cipher, and the protected-value stream of stream ID 3.
#pragma once

#include "base/bytes.h"
#include "base/errors.h"
#include "kdbx/crypto/cipher.h"
#include "kdbx/crypto/gcrypt.h"

namespace kdbx::crypto {

using base::ByteView, base::Result, base::SecureBytes;

// One keystream whose position carries over between calls: a call first uses up the rest of the
// 64-byte block that the previous call started.
class ChaChaStream final : public Encrypter, public Keystream {
 public:
  explicit ChaChaStream(CipherHandle cipher) : keystream_(std::move(cipher)) {}

  // Both XOR the data with the next keystream bytes.
  SecureBytes Decrypt(ByteView data) override { return keystream_.Xor(data); }
  SecureBytes Encrypt(ByteView data) override { return keystream_.Xor(data); }
  SecureBytes Apply(ByteView data) override { return keystream_.Xor(data); }
  void ApplyInPlace(std::span<uint8_t> data) override { keystream_.XorInPlace(data); }

 private:
  BufferedKeystream keystream_;
};

// A 32-byte key; a 12-byte nonce gives ChaCha20 with a 32-bit block counter from 0, a 24-byte
// nonce gives XChaCha20. Fails with "chacha20: wrong key size" or "chacha20: wrong nonce size".
Result<ChaChaStream> NewChaChaEncrypter(ByteView key, ByteView iv);

// Keyed from the SHA-512 of the stream key: bytes 0..31 the key, 32..43 the nonce.
Result<ChaChaStream> NewChaChaStream(ByteView streamKey);

// The XChaCha20 subkey of a 32-byte key and a 16-byte nonce prefix; empty for other sizes.
SecureBytes HChaCha20(ByteView key, ByteView nonce);

}  // namespace kdbx::crypto
