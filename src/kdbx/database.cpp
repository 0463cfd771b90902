// The database record and its version-dependent operations.
#include "kdbx/database.h"

#include <new>

#include "kdbx/content.h"
#include "kdbx/credentials.h"
#include "kdbx/entry.h"
#include "kdbx/group.h"
#include "kdbx/hashes.h"
#include "kdbx/header.h"
#include "kdbx/meta_data.h"
#include "kdbx/root_data.h"

namespace kdbx {

using base::ErrInvalidDatabaseOrCredentials, base::ErrUnsupportedStreamType, base::ErrorKind, base::Fail;

DBOptions NewOptions() { return DBOptions{}; }

Database::Database() = default;
Database::~Database() = default;
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;

bool Database::IsKdbx4() const { return Header && Header->IsKdbx4(); }

Result<EncrypterManager> Database::GetEncrypterManager(ByteView transformedKey) const {
  SecureBytes masterKey = buildMasterKey(*Header, transformedKey);
  const FileHeaders& fh = *Header->FileHeaders;
  return NewEncrypterManager(fh.CipherID, masterKey, fh.EncryptionIV);
}

Result<std::optional<StreamManager>> Database::GetStreamManager() const {
  if (!Header || !Header->Signature) return std::optional<StreamManager>();
  uint32_t id;
  const SecureBytes* innerKey = nullptr;
  const OptBytes* outerKey = nullptr;
  if (IsKdbx4()) {
    if (!Content || !Content->InnerHeader || !Content->InnerHeader->InnerRandomStreamKey) {
      return Fail(ErrInvalidDatabaseOrCredentials());
    }
    id = Content->InnerHeader->InnerRandomStreamID;
    innerKey = &*Content->InnerHeader->InnerRandomStreamKey;
  } else {
    if (!Header->FileHeaders || !Header->FileHeaders->ProtectedStreamKey) {
      return Fail(ErrInvalidDatabaseOrCredentials());
    }
    id = Header->FileHeaders->InnerRandomStreamID;
    outerKey = &Header->FileHeaders->ProtectedStreamKey;
  }
  auto manager = innerKey ? NewStreamManager(id, *innerKey) : NewStreamManager(id, **outerKey);
  if (!manager) return Fail(manager.error());
  return std::optional<StreamManager>(std::move(*manager));
}

namespace {

// Runs one walk over every root group with a fresh stream; a document without Root is an empty tree.
template <class Walk>
Status WalkProtected(Database& db, Walk walk) {
  auto manager = db.GetStreamManager();
  if (!manager) return Fail(manager.error());
  if (!*manager) return Fail(ErrUnsupportedStreamType());
  if (!db.Content || !db.Content->Root) return {};
  try {
    for (Group& g : db.Content->Root->Groups) walk(**manager, g);
  } catch (const std::bad_alloc&) {
    return Fail(ErrorKind::System, "out of memory while opening the database");
  }
  return (**manager).Fault();
}

Binaries* GetBinaries(Database& db, bool create) {
  if (!db.Content) return nullptr;
  if (db.IsKdbx4()) {
    if (!db.Content->InnerHeader && create) db.Content->InnerHeader.emplace();
    return db.Content->InnerHeader ? &db.Content->InnerHeader->Binaries : nullptr;
  }
  if (!db.Content->Meta && create) db.Content->Meta.emplace();
  return db.Content->Meta ? &db.Content->Meta->Binaries : nullptr;
}

}  // namespace

Status Database::UnlockProtectedEntries() {
  return WalkProtected(*this, [](StreamManager& m, Group& g) { m.UnlockProtectedGroup(g); });
}

namespace {

void Wipe(SecureBytes& secret) { base::WipeMemory(secret.data(), secret.capacity()); }

void WipeEntries(std::vector<Entry>& entries);

void WipeEntry(Entry& e) {
  for (ValueData& v : e.Values) Wipe(v.Value.Content);
  for (History& h : e.Histories) WipeEntries(h.Entries);
}

void WipeEntries(std::vector<Entry>& entries) {
  for (Entry& e : entries) WipeEntry(e);
}

void WipeGroups(std::vector<Group>& groups) {
  for (Group& g : groups) {
    WipeEntries(g.Entries);
    WipeGroups(g.Groups);
  }
}

void WipeBinaries(Binaries& pool) {
  for (Binary& b : pool.items) Wipe(b.Content);
}

}  // namespace

void Database::WipeSecrets() {
  if (Credentials) {
    for (auto* part : {&Credentials->Passphrase, &Credentials->Key, &Credentials->Windows}) {
      if (*part) Wipe(**part);
    }
  }
  if (!Content) return;
  Content->RawData.Wipe();
  if (Content->InnerHeader) {
    if (Content->InnerHeader->InnerRandomStreamKey) Wipe(*Content->InnerHeader->InnerRandomStreamKey);
    WipeBinaries(Content->InnerHeader->Binaries);
  }
  if (Content->Meta) WipeBinaries(Content->Meta->Binaries);
  if (Content->Root) WipeGroups(Content->Root->Groups);
}

Status Database::LockProtectedEntries() {
  return WalkProtected(*this, [](StreamManager& m, Group& g) { m.LockProtectedGroup(g); });
}

Binary Database::AddBinary(ByteView content) {
  Binaries* pool = GetBinaries(*this, true);
  if (IsKdbx4()) return pool->Add(content, {WithKDBXv4Binary});
  return pool->Add(content, {WithKDBXv31Binary});
}

Binary* Database::FindBinary(int64_t id) {
  Binaries* pool = GetBinaries(*this, false);
  return pool ? pool->Find(id) : nullptr;
}

Binary* Find(const BinaryReference& ref, Database& db) { return db.FindBinary(ref.Value.ID); }

std::unique_ptr<Database> NewDatabase(const std::vector<DatabaseOption>& options) {
  auto db = std::make_unique<Database>();
  db->Options = std::make_unique<DBOptions>(NewOptions());
  db->Credentials = std::make_unique<DBCredentials>();
  db->Content = NewContent();
  for (const auto& option : options) option(*db);
  if (!db->Header) db->Header = std::make_unique<DBHeader>(NewHeader());
  if (!db->Hashes) db->Hashes = std::make_unique<DBHashes>(NewHashes(*db->Header));
  return db;
}

}  // namespace kdbx
