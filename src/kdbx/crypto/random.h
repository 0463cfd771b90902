// Fresh random bytes for new headers and identifiers, from libgcrypt's strong source.
#pragma once

#include <cstdint>
#include <span>

namespace kdbx::crypto {

void RandomBytes(std::span<uint8_t> out);

}  // namespace kdbx::crypto
