// Key files: the key that a file stands for, by the formats that KeePass defines.
#pragma once

#include <string_view>

#include "base/bytes.h"
#include "base/errors.h"

namespace kdbx {

using base::ByteView, base::Result, base::SecureBytes;

// The key component of the credentials that the key file's content gives, in the first of these
// forms that fits:
// - an XML document <KeyFile> with <Meta><Version> and <Key><Data>: version 1.0 holds the key in
//   Base64, version 2.0 in hexadecimal digits (white space allowed) with a Hash attribute, the
//   first 4 bytes of the key's SHA-256, which must match;
// - exactly 32 bytes: the key as it is;
// - exactly 64 hexadecimal digits: the key they spell;
// - anything else: the SHA-256 of the whole content.
// A <KeyFile> document that breaks its version's rules fails with a Format error whose message
// begins "key file <name>: ". The key lives in wiping memory; content is not kept.
Result<SecureBytes> KeyFromKeyFile(ByteView content, std::string_view name);

}  // namespace kdbx
