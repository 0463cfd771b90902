// SHA-256, SHA-512 and HMAC-SHA-256 over byte strings given in parts, and HMAC with a chosen hash,
// through libgcrypt.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

#include "base/bytes.h"
#include "kdbx/crypto/gcrypt.h"

namespace kdbx::crypto {

using base::ByteView, base::SecureBytes;

// Each digest is computed over the parts in order, as if they were one byte string, and written
// to out (which may be a secret's buffer: nothing is kept elsewhere).
void Sha256(std::initializer_list<ByteView> parts, std::span<uint8_t, 32> out);
void Sha512(std::initializer_list<ByteView> parts, std::span<uint8_t, 64> out);
void HmacSha256(ByteView key, std::initializer_list<ByteView> parts, std::span<uint8_t, 32> out);

// HMAC over one message with the hash that one-time passwords name: 20, 32 or 64 bytes.
enum class MacHash { Sha1, Sha256, Sha512 };
SecureBytes Hmac(MacHash hash, ByteView key, ByteView message);

}  // namespace kdbx::crypto
