// Identifiers: fresh ones from libgcrypt's random source, and their Base64 text form.
#include "kdbx/uuid.h"

#include <gcrypt.h>

#include "kdbx/base64.h"
#include "kdbx/crypto/gcrypt.h"

namespace kdbx {

UUID NewUUID() {
  crypto::EnsureGcrypt();
  UUID id;
  gcry_randomize(id.bytes.data(), id.bytes.size(), GCRY_STRONG_RANDOM);
  return id;
}

std::string UUID::MarshalText() const { return Base64Encode(bytes); }

Status UUID::UnmarshalText(std::string_view text) {
  auto decoded = Base64Decode(text);
  if (!decoded) return Fail(decoded.error());
  if (decoded->empty()) {
    *this = NewUUID();
    return {};
  }
  if (decoded->size() != bytes.size()) return Fail(ErrInvalidUUIDLength());
  std::copy(decoded->begin(), decoded->end(), bytes.begin());
  return {};
}

}  // namespace kdbx
