// The two shapes a cipher adaptor takes: a payload cipher, and a keystream that runs on from call
// to call.
#pragma once

#include "base/bytes.h"
#include "base/errors.h"

namespace kdbx::crypto {

using base::ByteView, base::SecureBytes, base::Status;

// A payload cipher. Decrypt and Encrypt return output of the input's length.
class Encrypter {
 public:
  virtual ~Encrypter() = default;
  virtual SecureBytes Decrypt(ByteView data) = 0;
  virtual SecureBytes Encrypt(ByteView data) = 0;
  // Refuses input that the cipher cannot take whole (for CBC: not a multiple of 16 bytes),
  // before anything is decrypted.
  virtual Status CheckInput(ByteView data) const {
    (void)data;
    return {};
  }
};

// A keystream: each call XORs data with the next data.size() keystream bytes, so the position
// carries over from one call to the next. Cannot fail once keyed.
class Keystream {
 public:
  virtual ~Keystream() = default;
  virtual SecureBytes Apply(ByteView data) = 0;
  // The same over data where it stands, so clear text never needs a second buffer.
  virtual void ApplyInPlace(std::span<uint8_t> data) = 0;
};

}  // namespace kdbx::crypto
