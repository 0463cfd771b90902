// Header hashes: reading the stored pair, computing them over the raw header, comparing.
#include "kdbx/hashes.h"

#include <algorithm>

#include "kdbx/crypto/digest.h"
#include "kdbx/header.h"
#include "kdbx/reader.h"

namespace kdbx {

using base::ConstantTimeEqual, base::ErrHeaderSHA256MisMatching, base::Fail, base::Hex;

Status DBHashes::readFrom(ByteReader& r) {
  // One read of 64 bytes, so that a source ending after 32 of them is "unexpected EOF".
  auto stored = r.Read(64);
  if (!stored) return Fail(stored.error());
  std::copy_n(stored->begin(), 32, Sha256.begin());
  std::copy_n(stored->begin() + 32, 32, Hmac.begin());
  return {};
}

std::string DBHashes::String() const { return "(1) Sha256: " + Hex(Sha256) + "\n(2) Hmac: " + Hex(Hmac) + "\n"; }

DBHashes NewHashes(const DBHeader& header) {
  DBHashes h;
  h.Sha256 = GetSha256(header);
  return h;
}

std::array<uint8_t, 32> GetSha256(const DBHeader& header) {
  std::array<uint8_t, 32> out;
  crypto::Sha256({header.RawData}, out);
  return out;
}

std::array<uint8_t, 32> GetHmacSha256(const DBHeader& header, ByteView hmacKey) {
  std::array<uint8_t, 32> out;
  crypto::HmacSha256(hmacKey, {header.RawData}, out);
  return out;
}

Status ValidateSha256(const DBHeader& header, ByteView stored) {
  if (!ConstantTimeEqual(GetSha256(header), stored)) return Fail(ErrHeaderSHA256MisMatching());
  return {};
}

Status ValidateHmacSha256(const DBHeader& header, ByteView hmacKey, ByteView stored) {
  if (!ConstantTimeEqual(GetHmacSha256(header, hmacKey), stored)) return Fail(ErrHeaderSHA256MisMatching());
  return {};
}

}  // namespace kdbx
