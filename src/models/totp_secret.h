// The encodings a TOTP secret is stored in, read the way people paste them.
#pragma once

#include <string_view>

#include "base/bytes.h"
#include "base/errors.h"

namespace models {

// RFC 4648 Base32 in any case, with spaces anywhere and with or without "=" padding at the end;
// bits left over after the last whole byte are dropped. Fails with "the TOTP secret is not valid
// Base32 (character N)", N counted from 1 in the text as given; the secret itself never appears.
base::Result<base::SecureBytes> DecodeBase32Secret(std::string_view text);

// Pairs of hexadecimal digits in any case, spaces skipped.
base::Result<base::SecureBytes> DecodeHexSecret(std::string_view text);

// Standard Base64, spaces and line ends skipped.
base::Result<base::SecureBytes> DecodeBase64Secret(std::string_view text);

// %XX escapes of a URI's query decoded ("+" stays "+": Base32 and Base64 secrets hold no space);
// a "%" not followed by two hexadecimal digits stays as it is.
base::SecureBytes PercentDecode(std::string_view text);

}  // namespace models
