// Salsa20: the protected-value stream of stream ID 2.
#pragma once

#include <array>
#include <string_view>

#include "kdbx/bytes.h"
#include "kdbx/crypto.h"
#include "kdbx/crypto/gcrypt.h"
#include "kdbx/errors.h"

namespace kdbx::crypto {

// Salsa20/20 with a 64-bit block counter from 0; the keystream runs on from value to value.
class SalsaStream final : public Stream {
 public:
  explicit SalsaStream(CipherHandle cipher) : cipher_(std::move(cipher)) {}

  // Base64 of the clear bytes XOR-ed with the next keystream bytes, and back. Unpack of text that
  // is not valid Base64 takes the bytes decoded before the fault and uses only that much keystream.
  SecureBytes Pack(ByteView clear) override;
  SecureBytes Unpack(std::string_view stored) override;

 private:
  CipherHandle cipher_;
};

// The 8-byte nonce of every Salsa20 stream.
extern const std::array<uint8_t, 8> SalsaIV;

// Keyed with the SHA-256 of the stream key; any key length works.
Result<SalsaStream> NewSalsaStream(ByteView streamKey);

}  // namespace kdbx::crypto
