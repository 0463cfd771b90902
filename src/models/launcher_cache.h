// The launcher's cache of one database between calls: its record in the kernel keyring and the
// rules of when it is used, refreshed and forgotten.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/errors.h"
#include "models/database.h"

namespace models {

// What is kept for one database, as secret as the password; either secret may be missing.
struct CachedUnlock {
  std::optional<base::SecureBytes> password;
  std::optional<DerivedKey> key;
  // Unix time at which all of it expires; 0: not before the user keyring goes.
  int64_t deadline = 0;
};

// Opened through the cache.
struct CachedOpen {
  // The database; none when nothing usable was cached.
  std::optional<KeePassDB> db;
  // The cached master password no longer opens the file (it was changed elsewhere): the cache is
  // forgotten, and the password must be asked for again.
  bool password_refused = false;
};

class LauncherCache {
 public:
  // The cache of the database file at path; the record is named after its absolute path.
  explicit LauncherCache(const std::string& database_path);

  // The keyring's name of the record: "tarnwick:" and the absolute path of the database file.
  const std::string& name() const { return name_; }

  // What is cached: nothing when nothing is, it expired, its record is not ours, or the keyring
  // cannot be reached.
  std::optional<CachedUnlock> Load();

  // Replaces what is cached in one step; a deadline already past stores nothing. When this user's
  // key quota is full, the records of other databases go first, least recently stored first. Fails
  // with a message in words ("the kernel keyring of this user is full" and how to free it, or "the
  // kernel keyring is not available" and the kernel's reason), leaving what was cached before.
  base::Status Remember(const CachedUnlock& what);

  // Forgets what is cached; after a Load, only while it still holds what that Load found, so what
  // another call stored meanwhile stays.
  void Forget();

  // Opens the database with what is cached. A key derived afresh (after a save elsewhere) is kept
  // with the same deadline, so it never outlives the password; failing to store it costs the next
  // call one more derivation. A key that does not fit forgets the cache: the password is then
  // refused when one was cached, and nothing found when only a key was. Any other failure (a file
  // damaged, missing or half-written) says nothing about the password: it is returned and the cache
  // kept.
  base::Result<CachedOpen> Open(const KeyFile* key_file);

 private:
  std::string path_;
  std::string name_;
  // The record that the last Load found, as the keyring held it.
  std::optional<base::SecureBytes> loaded_;
};

}  // namespace models
