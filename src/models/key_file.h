// The configured key file, read and turned into its key before anything else asks the user.
#pragma once

#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/errors.h"

namespace models {

// The key of the key file at path (used as written; see kdbx::KeyFromKeyFile for the forms), or
// no key when path is empty. The file is read whole into wiping memory and not kept. Fails with
// "key file <path>: <reason>", the reason being the operating system's or the format's.
base::Result<std::optional<base::SecureBytes>> ReadKeyFile(const std::string& path);

// The key as NewKeePassDB takes it; it views the buffer, which must outlive the call.
inline std::optional<base::ByteView> KeyView(const std::optional<base::SecureBytes>& key) {
  return key ? std::optional<base::ByteView>(*key) : std::nullopt;
}

}  // namespace models
