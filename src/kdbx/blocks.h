// The block framing of the payload: HMAC-checked blocks around the ciphertext of format 4, and
// hashed blocks inside the plaintext of format 3.1.
#pragma once

#include <array>
#include <cstdint>

#include "base/bytes.h"
#include "base/errors.h"

namespace kdbx {

using base::ByteView, base::Bytes, base::Result, base::SecureBytes;

// Derives the per-block HMAC keys of format 4 from one 64-byte base key.
class BlockHMACBuilder {
 public:
  explicit BlockHMACBuilder(SecureBytes baseKey) : baseKey(std::move(baseKey)) {}

  // SHA-512 of the index (8 bytes little-endian) and the base key. The header's HMAC key is the
  // one of index 2^64 - 1.
  SecureBytes BlockKey(uint64_t index) const;
  // HMAC-SHA-256 under the block key over the index (8 bytes), the length (4 bytes, both
  // little-endian) and the data: the 32 bytes stored in front of the block.
  std::array<uint8_t, 32> BuildHMAC(uint64_t index, uint32_t length, ByteView data) const;

 private:
  SecureBytes baseKey;
};

// Base key = SHA-512 of the master seed, the transformed key and the byte 0x01.
BlockHMACBuilder NewBlockHMACBuilder(ByteView masterSeed, ByteView transformedKey);

// Verifies every block of a format-4 payload (in constant time) and returns their joined data,
// the ciphertext. Fails on the first block whose HMAC does not match, naming its index
// (ErrHMACVerificationFailedForBlock), or on a block that runs past the end of the payload.
// Bytes after the end block are ignored.
Result<Bytes> decomposeContentBlocks4(ByteView payload, ByteView masterSeed, ByteView transformedKey);

// Joins the blocks of a format-3.1 hashed block stream (the plaintext after its start bytes).
// Neither the index nor the hash of a block is checked. Bytes after the end block (the cipher's
// padding) are ignored.
Result<SecureBytes> decomposeContentBlocks31(ByteView plaintextAfterStartBytes);
// The same where the stream stands: the blocks' data are moved to its front, and their joined
// length is returned. On failure the stream's bytes are left partly moved.
Result<std::size_t> JoinBlocks31InPlace(std::span<uint8_t> stream);

}  // namespace kdbx
