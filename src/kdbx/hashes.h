// The SHA-256 and HMAC-SHA-256 that follow a format-4 outer header, and their checks.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "base/errors.h"

namespace kdbx {

using base::ByteView, base::Status;

class ByteReader;
struct DBHeader;

struct DBHashes {
  std::array<uint8_t, 32> Sha256{};
  std::array<uint8_t, 32> Hmac{};

  // Reads exactly 64 bytes: "EOF" when none remain, "unexpected EOF" when fewer.
  Status readFrom(ByteReader& r);
  std::string String() const;
};

// Sha256 of the header's RawData, Hmac all zero.
DBHashes NewHashes(const DBHeader& header);

std::array<uint8_t, 32> GetSha256(const DBHeader& header);
std::array<uint8_t, 32> GetHmacSha256(const DBHeader& header, ByteView hmacKey);

// Both compare in constant time and fail with errHeaderSHA256MisMatching ("Sha256 of header
// mismatching"), also when stored is not 32 bytes long.
Status ValidateSha256(const DBHeader& header, ByteView stored);
Status ValidateHmacSha256(const DBHeader& header, ByteView hmacKey, ByteView stored);

}  // namespace kdbx
