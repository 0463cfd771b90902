// Identifiers: fresh random ones, and their Base64 text form.
#include "kdbx/uuid.h"

#include "kdbx/base64.h"
#include "kdbx/crypto/random.h"

namespace kdbx {

UUID NewUUID() {
  UUID id;
  crypto::RandomBytes(id.bytes);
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
