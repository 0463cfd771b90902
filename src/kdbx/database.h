// The library's handle on one KeePass database: options, credentials, outer header, stored header
// hashes and the decoded document.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/errors.h"
#include "kdbx/binary.h"
#include "kdbx/crypto.h"

namespace kdbx {

using base::ByteView, base::Result, base::Status;

struct DBCredentials;
struct DBHeader;
struct DBHashes;
struct DBContent;
class KdfObserver;

struct DBOptions {
  // Check the stored header SHA-256 and HMAC of a format-4 file; block HMACs are checked always.
  bool ValidateHashes = true;
  // Told how the key derivation of Decode goes; not owned, may be null.
  KdfObserver* KdfProgress = nullptr;
  // Give the inflated payload back to the system as the document is read, and what is left of it
  // once it is read: Content's RawData is then empty. For a reader that wants only the records,
  // whose memory then need not hold the document and the records at once.
  bool ReleasePayload = false;
  // Read and check the history entries but keep none of them (HistoryPassedOver): every History
  // of the tree is then empty. For a reader that never looks at history.
  bool PassOverHistory = false;
};
DBOptions NewOptions();

struct Database {
  std::unique_ptr<DBOptions> Options;
  std::unique_ptr<DBCredentials> Credentials;
  std::unique_ptr<DBHeader> Header;
  std::unique_ptr<DBHashes> Hashes;
  std::unique_ptr<DBContent> Content;

  Database();
  ~Database();
  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;

  bool IsKdbx4() const;
  // The payload cipher keyed with the master key of this header and the transformed key.
  Result<EncrypterManager> GetEncrypterManager(ByteView transformedKey) const;
  // None when there is no header or signature; each call starts a fresh key stream.
  Result<std::optional<StreamManager>> GetStreamManager() const;
  // Replaces every protected value by its clear text (once per decoded tree).
  Status UnlockProtectedEntries();
  Status LockProtectedEntries();
  // Zeroes every secret the records hold in place, allocated room included: the credentials, the
  // payload, the protected-stream key, attachments and every value of the tree and its history.
  // What stays is the records' shape and their plain text.
  void WipeSecrets();
  // The attachment pool of this format: the inner header's (4) or the meta data's (3.1).
  Binary AddBinary(ByteView content);
  Binary* FindBinary(int64_t id);
};

using DatabaseOption = std::function<void(Database&)>;
// Default options, empty credentials, a new document, and a default header unless an option set one.
std::unique_ptr<Database> NewDatabase(const std::vector<DatabaseOption>& options = {});

// The attachment a reference names, in the pool that the database's format chooses.
Binary* Find(const BinaryReference& ref, Database& db);

}  // namespace kdbx
