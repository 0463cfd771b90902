// Salsa20: the protected-value stream of stream ID 2.
#pragma once

#include <array>

#include "base/bytes.h"
#include "base/errors.h"
#include "kdbx/crypto/cipher.h"
#include "kdbx/crypto/gcrypt.h"

namespace kdbx::crypto {

using base::ByteView, base::Result, base::SecureBytes;

// Salsa20/20 with a 64-bit block counter from 0; the keystream runs on from value to value.
class SalsaStream final : public Keystream {
 public:
  explicit SalsaStream(CipherHandle cipher) : keystream_(std::move(cipher)) {}

  SecureBytes Apply(ByteView data) override { return keystream_.Xor(data); }
  void ApplyInPlace(std::span<uint8_t> data) override { keystream_.XorInPlace(data); }

 private:
  BufferedKeystream keystream_;
};

// The 8-byte nonce of every Salsa20 stream.
extern const std::array<uint8_t, 8> SalsaIV;

// Keyed with the SHA-256 of the stream key; any key length works.
Result<SalsaStream> NewSalsaStream(ByteView streamKey);

}  // namespace kdbx::crypto
