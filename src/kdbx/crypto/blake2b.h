// BLAKE2b (RFC 7693) of any digest length, and Argon2's variable-length hash H' built on it.
#pragma once

#include <cstdint>
#include <span>

namespace kdbx::crypto {

using HashPart = std::span<const uint8_t>;

// Unkeyed BLAKE2b over the parts in order, with a digest of out.size() bytes (1 to 64).
void Blake2b(std::span<const HashPart> parts, std::span<uint8_t> out);

// H' of RFC 9106, section 3.3: a digest of out.size() bytes (at least 1), longer ones chained from
// 64-byte BLAKE2b digests.
void Blake2bLong(std::span<const HashPart> parts, std::span<uint8_t> out);

}  // namespace kdbx::crypto
