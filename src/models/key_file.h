// The configured key file, read and turned into its key before anything else asks the user.
#pragma once

#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/errors.h"

namespace models {

struct KeyFile {
  std::string path;       // as configured; names the key file in the cache's fingerprint
  base::SecureBytes key;  // the key component it gives
};

// The key file at path (used as written; see kdbx::KeyFromKeyFile for the forms), or none when
// path is empty. The file is read whole into wiping memory and not kept. Fails with
// "key file <path>: <reason>", the reason being the operating system's or the format's.
base::Result<std::optional<KeyFile>> ReadKeyFile(const std::string& path);

// error, and when it is a wrong key while no key file is configured (configured_key_file empty),
// a second line saying that a database protected by a key file needs the keyfile key, naming the
// configuration file: with the password right, a missing key file is what is wrong.
base::Error WithKeyFileHint(const base::Error& error, const std::string& configured_key_file);

}  // namespace models
