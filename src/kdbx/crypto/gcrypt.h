// The thin layer over libgcrypt that the cipher adaptors share: start-up, an owned cipher handle
// and the translation of its errors.
#pragma once

#include <string_view>

#include "base/bytes.h"
#include "base/errors.h"

struct gcry_cipher_handle;

namespace kdbx::crypto {

using base::ByteView, base::Error, base::Result, base::SecureBytes, base::Status;

// Runs libgcrypt's version check once, as the library requires before its first use.
void EnsureGcrypt();

// A libgcrypt cipher handle, closed (and its key schedule wiped by libgcrypt) when dropped.
class CipherHandle {
 public:
  // algo and mode are libgcrypt's GCRY_CIPHER_* constants; name prefixes error messages.
  static Result<CipherHandle> Open(int algo, int mode, std::string_view name);

  CipherHandle(CipherHandle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
  CipherHandle& operator=(CipherHandle&& other) noexcept;
  CipherHandle(const CipherHandle&) = delete;
  CipherHandle& operator=(const CipherHandle&) = delete;
  ~CipherHandle();

  Status SetKey(ByteView key, std::string_view name);
  Status SetIV(ByteView iv, std::string_view name);
  gcry_cipher_handle* get() const { return h_; }

 private:
  explicit CipherHandle(gcry_cipher_handle* h) : h_(h) {}
  gcry_cipher_handle* h_ = nullptr;
};

// A stream cipher's next len(data) keystream bytes XOR-ed with data. Stream ciphers cannot fail
// once keyed; should libgcrypt fail anyway, the result is all zeros, never the clear input.
SecureBytes XorKeystream(const CipherHandle& cipher, ByteView data);
// The same where data stands; should libgcrypt fail, data is wiped.
void XorKeystreamInPlace(const CipherHandle& cipher, std::span<uint8_t> data);

// A stream cipher's keystream, run on from call to call, generated a few blocks ahead for short
// calls: the protected values of a document are a few bytes each, and a library call per value
// cost more than its XOR. Long calls go to the library directly once the keystream made ahead is
// used up, so the position stays that of one keystream.
class BufferedKeystream {
 public:
  explicit BufferedKeystream(CipherHandle cipher) : cipher_(std::move(cipher)) {}
  // Same failure rules as XorKeystream and XorKeystreamInPlace.
  SecureBytes Xor(ByteView data);
  void XorInPlace(std::span<uint8_t> data);

 private:
  CipherHandle cipher_;
  SecureBytes ahead_;
  std::size_t used_ = 0;
};

// "<name>: <libgcrypt's reason>", kind Cipher.
Error GcryptError(std::string_view name, unsigned int err);

}  // namespace kdbx::crypto
