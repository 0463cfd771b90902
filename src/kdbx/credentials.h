// The user's credentials and the keys derived from them: composite, transformed, master, header HMAC.
#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "base/errors.h"
#include "kdbx/crypto/kdf.h"

namespace kdbx {

using base::ByteView, base::Result, base::SecureBytes;

struct DBHeader;
struct KdfParameters;
class KdfObserver;

// Each component is 32 bytes and absent until set: the password's SHA-256, a key file's key, the
// Windows account's hash.
struct DBCredentials {
  std::optional<SecureBytes> Passphrase;
  std::optional<SecureBytes> Key;
  std::optional<SecureBytes> Windows;

  // SHA-256 over the components that are present, in field order; never fails.
  Result<SecureBytes> buildCompositeKey() const;
  // Runs the key derivation that the header names (AES-KDF or Argon2d/Argon2id for format 4,
  // AES-KDF from the seed and rounds fields otherwise), telling observer (may be null) how it
  // goes. Fails with the cipher's key-size error, or a Kdf error: a format-4 header without KDF
  // parameters, a parameter beyond what the derivation can run (named with its value; nothing is
  // ever truncated), or a derivation estimated above kMaxKdfSeconds.
  Result<SecureBytes> buildTransformedKey(const DBHeader& header, KdfObserver* observer = nullptr) const;
};

// The Argon2 run that KDF parameters ask for, password and type left to the caller: passes 1 to
// 2^32-1, lanes 1 to 2^24-1, memory at most 4 GiB, taken in whole KiB and raised to 8 KiB per lane.
Result<crypto::Argon2Params> Argon2ParamsOf(const KdfParameters& kdf);

// Passphrase = SHA-256 of the password's bytes exactly as given.
DBCredentials NewPasswordCredentials(ByteView password);
// Passphrase as above when there is a password (an empty one included), and Key = the key of a
// key file (KeyFromKeyFile) as it is; each component absent when not given.
DBCredentials NewCredentials(std::optional<ByteView> password, std::optional<ByteView> key);

// AES-KDF: SHA-256 of key after rounds AES encryptions of each half under seed.
Result<SecureBytes> cryptAESKey(ByteView key, ByteView seed, uint64_t rounds);

// SHA-256(MasterSeed, transformed key): the payload cipher's key.
SecureBytes buildMasterKey(const DBHeader& header, ByteView transformedKey);
// SHA-512(FF×8, SHA-512(MasterSeed, transformed key, 01)): the 64-byte header HMAC key, which is
// the block HMAC key of block index 2^64 - 1.
SecureBytes buildHmacKey(const DBHeader& header, ByteView transformedKey);

}  // namespace kdbx
