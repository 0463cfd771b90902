// The keystream of stream ID 0: all zeros, so protected values are stored as they are.
#pragma once

#include "base/bytes.h"
#include "kdbx/crypto/cipher.h"

namespace kdbx::crypto {

using base::ByteView, base::SecureBytes;

class InsecureStream final : public Keystream {
 public:
  SecureBytes Apply(ByteView data) override;
  void ApplyInPlace(std::span<uint8_t>) override {}
};

}  // namespace kdbx::crypto
