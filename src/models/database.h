// An open database for the front end: the decoded tree, its listings by path and its exact lookups.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/errors.h"
#include "kdbx/entry.h"
#include "kdbx/group.h"
#include "models/key_file.h"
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
  // The listed line (ListedLine) of each of those paths, in the same order, each ended by "\n".
  std::string GetListingText() const;
  // Calls visit with each entry and its full path, in the flat listing's order. The path is reused
  // between calls; the entry lives as long as this object.
  void ForEachEntry(const std::function<void(const Path&, const kdbx::Entry&)>& visit) const;

  // The groups and entries that a possibly abbreviated query could mean, named by the tree's own
  // names. Each query element matches by prefix, ignoring case unless it has a capital letter.
  Listing GetGroupsAndEntriesFromRoot(std::span<const std::string> query) const;
  static Listing GetGroupsAndEntries(std::span<const std::string> query, const kdbx::Group& group);

  // The entry that the path names exactly, as a copy; "Invalid Path" for every miss. Where sibling
  // groups share a name, the first is searched through before the next is tried, so a path that
  // the first one answers always gives that same entry.
  base::Result<kdbx::Entry> FindEntryFromRoot(std::span<const std::string> path) const;
  static base::Result<kdbx::Entry> FindEntryInGroup(std::span<const std::string> path, const kdbx::Group& group);

  // The first entry, in the flat listing's order, whose listed line (ListedLine) is exactly line,
  // as a copy; "Invalid Path" when there is none. It reaches names that hold "/" or control
  // characters, which a path split at "/" cannot name.
  base::Result<kdbx::Entry> FindEntryByLine(std::string_view line) const;

  // The entry's password with its field references resolved over this database's tree.
  base::SecureBytes PasswordOf(const kdbx::Entry& entry) const;
  // The same for the entry's value under key (the empty text when it has none).
  base::SecureBytes ValueOf(const kdbx::Entry& entry, std::string_view key) const;

  // The groups directly under the document's Root, in order (normally the one root group; none
  // without a Root): what references, TOTP settings and auto-type sequences are resolved over.
  // Valid as long as this object.
  std::span<const kdbx::Group> TopGroups() const;

  // Wipes every secret the database holds and leaves its records, unfreed, to the end of the
  // process, for a command that is done with it: freeing a large tree one record at a time costs
  // a tenth of a launcher call, and the process's end gives the memory back at once.
  void Retire() &&;

 private:
  std::string path_;
  std::unique_ptr<kdbx::Database> db_;
};

// Every miss of the exact lookup, and every query that cannot be narrowed to an entry.
base::Error ErrInvalidPath();

// A transformed key and the fingerprint of the header settings it was derived under: what lets a
// later open of the same file skip the key derivation. As secret as the password.
struct DerivedKey {
  std::array<uint8_t, 32> fingerprint{};
  base::SecureBytes key;
};

// What a file is opened with: a password to derive the key from, a transformed key kept from an
// earlier open, or both; and the key file, when one is configured. The pointers are the caller's
// and need only live through the call.
struct Unlock {
  std::optional<base::ByteView> password;
  const DerivedKey* kept = nullptr;
  const KeyFile* key_file = nullptr;
};

struct Opened {
  KeePassDB db;
  // The key derived afresh during this open, to be kept in place of the one given; none when the
  // kept one served.
  std::optional<DerivedKey> derived;
};

// Opens the file read-only, decodes it and unlocks every protected value. A kept key is tried
// instead of the key derivation when its fingerprint is this file's (which covers the key file's
// path), or whatever its fingerprint when there is no password. Otherwise, or when the file's proof
// refuses it, the key is derived from the password and the key file: with a key file and an empty
// password the key file alone first, then the key file with the empty password, as KeePass 2 writes
// such files; so at most one derivation, two in that case.
// Fails with the operating system's error when the file cannot be read, with a System error for
// anything but a regular file of at most util::kDatabaseFileLimit bytes, with "<path> is empty" for
// an empty file, otherwise with the library's first error (also when unlocking fails, so no stored
// form is ever taken for clear text); a key that does not fit fails with the file's wrong-key error
// (IsWrongKey()).
base::Result<Opened> Open(const std::string& path, const Unlock& unlock);

// Open with the password and the key file alone.
base::Result<KeePassDB> NewKeePassDB(const std::string& path, base::ByteView password,
                                     const std::optional<KeyFile>& key_file = std::nullopt);

}  // namespace models
