// Identifiers: fresh random ones, and their Base64 text form.
#include "kdbx/uuid.h"

#include <array>

#include "kdbx/base64.h"
#include "kdbx/crypto/random.h"

namespace kdbx {

using base::ErrInvalidUUIDLength, base::Fail;

UUID NewUUID() {
  UUID id;
  crypto::RandomBytes(id.bytes);
  return id;
}

std::string UUID::MarshalText() const { return Base64Encode(bytes); }

Status UUID::UnmarshalText(std::string_view text) {
  std::array<uint8_t, 16> fixed;
  std::size_t n = 0;
  if (Base64DecodeInto(text, fixed, n) && n == fixed.size()) {
    bytes = fixed;
    return {};
  }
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
