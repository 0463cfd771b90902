// The rofi command's cache in the kernel keyring, never on disk: per database, a keyring in the
// user keyring that holds the master password and the transformed key as "user" keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/errors.h"

namespace util {

// What is kept for one database; either secret may be missing.
struct LauncherCache {
  std::optional<base::SecureBytes> password;
  // The caller's record of a transformed key; opaque here.
  std::optional<base::SecureBytes> transformed_key;
  // Unix time at which all of it expires; 0: not before the user keyring goes.
  int64_t deadline = 0;
};

// The description of a database's keyring: "tarnwick:" followed by the absolute path of the
// database file.
std::string CacheDescription(const std::string& databasePath);

// The deadline of a cache that lasts timeoutSeconds from now; 0 for 0.
int64_t DeadlineAfter(unsigned timeoutSeconds);

// What is cached under description: nothing when nothing is, it expired, or the keyring cannot
// be reached.
LauncherCache LoadCache(const std::string& description);

// Replaces everything cached under description at once with a new keyring that holds what cache
// holds, each of its keys expiring at cache.deadline (so a secret stored later never outlives the
// password). A deadline already past stores nothing. Fails with the kernel's reason when the
// keyring is unavailable; what was cached before is then left as it was.
base::Status StoreCache(const std::string& description, const LauncherCache& cache);

// Forgets everything cached under description; nothing happens when there is none.
void DropCache(const std::string& description);

}  // namespace util
