// The Twofish-CBC payload cipher.
#pragma once

#include "base/bytes.h"
#include "base/errors.h"
#include "kdbx/crypto/cbc.h"

namespace kdbx::crypto {

using base::ByteView, base::Result;

using TwoFishEncrypter = CbcCipher;

// The key must be 16 or 32 bytes (the master key always is 32), the IV 16 bytes.
Result<TwoFishEncrypter> NewTwoFishEncrypter(ByteView key, ByteView iv);

}  // namespace kdbx::crypto
