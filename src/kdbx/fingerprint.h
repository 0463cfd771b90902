// Names the transformed key that a header leads to without deriving it, so a key kept from an
// earlier open can be matched to a file.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kdbx {

struct DBHeader;

using KeyFingerprint = std::array<uint8_t, 32>;

// SHA-256 over the format version, the header fields that the key derivation reads (format 4: the
// whole KDF parameter dictionary; otherwise the transform seed and rounds) and the SHA-256 of
// keyInputs, the composite key's inputs that are not secret (which key file is configured, say).
// Equal fingerprints mean the same derivation of the same kind of composite key; the master seed
// and IV take no part, as they are not inputs of the derivation.
KeyFingerprint TransformedKeyFingerprint(const DBHeader& header, std::string_view keyInputs);

}  // namespace kdbx
