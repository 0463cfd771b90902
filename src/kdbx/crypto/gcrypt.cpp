// Start-up, handle ownership and error translation for libgcrypt.
#include "kdbx/crypto/gcrypt.h"

#include <gcrypt.h>

#include <algorithm>
#include <mutex>
#include <string>

namespace kdbx::crypto {

using base::ErrorKind, base::WipeMemory;

void EnsureGcrypt() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The version check is also libgcrypt's initialisation; secure memory stays off because our
    // secrets live in wiping buffers of our own.
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

Error GcryptError(std::string_view name, unsigned int err) {
  return Error(ErrorKind::Cipher, std::string(name) + ": " + gcry_strerror(err));
}

Result<CipherHandle> CipherHandle::Open(int algo, int mode, std::string_view name) {
  EnsureGcrypt();
  gcry_cipher_hd_t h = nullptr;
  if (gcry_error_t err = gcry_cipher_open(&h, algo, mode, 0); err != 0) return Fail(GcryptError(name, err));
  return CipherHandle(h);
}

CipherHandle& CipherHandle::operator=(CipherHandle&& other) noexcept {
  if (this != &other) {
    if (h_ != nullptr) gcry_cipher_close(h_);
    h_ = other.h_;
    other.h_ = nullptr;
  }
  return *this;
}

CipherHandle::~CipherHandle() {
  if (h_ != nullptr) gcry_cipher_close(h_);
}

Status CipherHandle::SetKey(ByteView key, std::string_view name) {
  if (gcry_error_t err = gcry_cipher_setkey(h_, key.data(), key.size()); err != 0) {
    return Fail(GcryptError(name, err));
  }
  return {};
}

Status CipherHandle::SetIV(ByteView iv, std::string_view name) {
  if (gcry_error_t err = gcry_cipher_setiv(h_, iv.data(), iv.size()); err != 0) return Fail(GcryptError(name, err));
  return {};
}

SecureBytes XorKeystream(const CipherHandle& cipher, ByteView data) {
  SecureBytes out(data.size());
  if (data.empty()) return out;
  if (gcry_cipher_encrypt(cipher.get(), out.data(), out.size(), data.data(), data.size()) != 0) {
    WipeMemory(out.data(), out.size());
  }
  return out;
}

void XorKeystreamInPlace(const CipherHandle& cipher, std::span<uint8_t> data) {
  if (data.empty()) return;
  if (gcry_cipher_encrypt(cipher.get(), data.data(), data.size(), nullptr, 0) != 0) {
    WipeMemory(data.data(), data.size());
  }
}

namespace {
constexpr std::size_t kAhead = 4096;  // a whole number of 64-byte blocks
}

void BufferedKeystream::XorInPlace(std::span<uint8_t> data) {
  std::size_t i = 0;
  while (i < data.size()) {
    if (used_ < ahead_.size()) {
      const std::size_t n = std::min(ahead_.size() - used_, data.size() - i);
      for (std::size_t k = 0; k < n; ++k) data[i + k] ^= ahead_[used_ + k];
      used_ += n;
      i += n;
      continue;
    }
    if (data.size() - i >= kAhead) {
      XorKeystreamInPlace(cipher_, data.subspan(i));
      return;
    }
    ahead_.assign(kAhead, 0);
    used_ = 0;
    if (gcry_cipher_encrypt(cipher_.get(), ahead_.data(), ahead_.size(), nullptr, 0) != 0) {
      // As XorKeystreamInPlace: never the clear input, and no keystream of unknown state kept.
      WipeMemory(data.data(), data.size());
      ahead_.clear();
      return;
    }
  }
}

SecureBytes BufferedKeystream::Xor(ByteView data) {
  SecureBytes out(data.begin(), data.end());
  XorInPlace(out);
  return out;
}

}  // namespace kdbx::crypto
