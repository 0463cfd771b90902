// Base64 with the standard alphabet and "=" padding, as the document and the protected values use it.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/errors.h"

namespace kdbx {

using namespace base;

std::string Base64Encode(ByteView data);

// Strict decoding; carriage returns and line feeds are skipped. A fault fails with
// "illegal base64 data at input byte N" (N counted in the text as given).
Result<SecureBytes> Base64Decode(std::string_view text);

// The bytes decoded before the first fault (all of them when there is none).
SecureBytes Base64DecodePrefix(std::string_view text);

}  // namespace kdbx
