// The two slow key-derivation primitives: the AES round transform and Argon2 (RFC 9106).
// Knows nothing of file formats; callers turn their own parameters into these.
#pragma once

#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "base/errors.h"

namespace kdbx::crypto {

using base::ByteView, base::Status;

// Which AES code runs the round transform; Auto picks AES-NI when the CPU has it.
enum class AesEngine { Auto, AesNi, Gcrypt };

bool HasAesNi();

// Encrypts each 16-byte half of block in place with AES under key, rounds times, each half as
// its own single-block (ECB) encryption. key must be 16, 24 or 32 bytes, else a Cipher error
// "crypto/aes: invalid key size N" and block is left unchanged. Asking for AesNi on a CPU
// without it is a Cipher error.
Status AesTransform(ByteView key, std::span<uint8_t, 32> block, uint64_t rounds,
                    AesEngine engine = AesEngine::Auto);

enum class Argon2Type { D, ID };

struct Argon2Params {
  Argon2Type Type = Argon2Type::D;
  uint32_t Passes = 0;
  uint32_t MemoryKiB = 0;  // at least 8 × Lanes
  uint32_t Lanes = 0;      // each lane runs on its own thread
  ByteView Password, Salt, Secret, AssocData;
};

// Argon2 version 0x13 with a tag of tag.size() bytes (at least 4); lane 0 runs on the calling
// thread, every other lane on a thread of its own. Parameters that RFC 9106 does not allow, more
// memory than half of the machine's, or memory or threads that cannot be had give a Kdf error
// "argon2: <reason>", before any memory is reserved where the parameters are at fault.
Status Argon2(const Argon2Params& params, std::span<uint8_t> tag);

}  // namespace kdbx::crypto
