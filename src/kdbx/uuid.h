// The 16-byte identifiers of groups, entries, icons and deleted objects, with their Base64 text form.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace kdbx {

using base::Status;

struct UUID {
  std::array<uint8_t, 16> bytes{};  // all zero when the document gave none

  bool Compare(const UUID& other) const { return bytes == other.bytes; }
  // 24 characters of standard Base64 ending in "==".
  std::string MarshalText() const;
  // Empty text gives a fresh identifier; other lengths fail with ErrInvalidUUIDLength, bad Base64
  // with the decoder's error; on failure the value is unchanged.
  Status UnmarshalText(std::string_view text);
};

// 16 bytes from the system's cryptographic random source.
UUID NewUUID();

}  // namespace kdbx
