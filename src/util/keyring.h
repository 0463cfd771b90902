// The master-password cache of the rofi command: a "user" key in the kernel's user keyring, never on disk.
#pragma once

#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/errors.h"

namespace util {

// The key's description: "tarnwick:" followed by the absolute path of the database file.
std::string CacheDescription(const std::string& databasePath);

// The cached password, or none when nothing is cached, it expired, or the keyring cannot be reached.
std::optional<base::SecureBytes> LoadCachedPassword(const std::string& description);

// Caches the password under description, replacing an older one; it expires after timeoutSeconds
// (0: not before the user's keyring goes). Fails with the kernel's reason when the keyring is
// unavailable; nothing is cached then.
base::Status StoreCachedPassword(const std::string& description, base::ByteView password, unsigned timeoutSeconds);

// Removes every cached password under description; nothing happens when there is none.
void DropCachedPassword(const std::string& description);

}  // namespace util
