// An open database for the front end: the decoded tree, its listings by path and its exact lookups.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/errors.h"
#include "kdbx/entry.h"
#include "kdbx/group.h"
#include "models/path.h"

namespace kdbx {
struct Database;
}

namespace models {

class KeePassDB {
 public:
  // Takes over a decoded database; a document without Root acts as an empty tree.
  KeePassDB(std::string path, std::unique_ptr<kdbx::Database> db);
  ~KeePassDB();
  KeePassDB(KeePassDB&&) noexcept;
  KeePassDB& operator=(KeePassDB&&) noexcept;

  // The file path that the caller opened.
  const std::string& path() const { return path_; }

  // Every entry's full path; a group's own entries come after those of its subgroups.
  Listing GetAllEntriesFromRoot() const;
  static Listing GetAllEntriesInGroup(const kdbx::Group& group);

  // The groups and entries that a possibly abbreviated query could mean, named by the tree's own
  // names. Each query element matches by prefix, ignoring case unless it has a capital letter.
  Listing GetGroupsAndEntriesFromRoot(std::span<const std::string> query) const;
  static Listing GetGroupsAndEntries(std::span<const std::string> query, const kdbx::Group& group);

  // The entry that the path names exactly (first namesake at every level), as a copy;
  // "Invalid Path" for every miss.
  base::Result<kdbx::Entry> FindEntryFromRoot(std::span<const std::string> path) const;
  static base::Result<kdbx::Entry> FindEntryInGroup(std::span<const std::string> path, const kdbx::Group& group);

 private:
  std::span<const kdbx::Group> TopGroups() const;

  std::string path_;
  std::unique_ptr<kdbx::Database> db_;
};

// Every miss of the exact lookup, and every query that cannot be narrowed to an entry.
base::Error ErrInvalidPath();

// Opens the file read-only, decodes it with the password alone and unlocks every protected value.
// Fails with the operating system's error when the file cannot be read, with a System error for
// anything but a regular file of at most util::kDatabaseFileLimit bytes, otherwise with the
// library's first error (also when unlocking fails, so no stored form is ever taken for clear text).
base::Result<KeePassDB> NewKeePassDB(const std::string& path, base::ByteView password);

}  // namespace models
