// Start-up, handle ownership and error translation for libgcrypt.
#include "kdbx/crypto/gcrypt.h"

#include <gcrypt.h>

#include <mutex>
#include <string>

namespace kdbx::crypto {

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

}  // namespace kdbx::crypto
