// The launcher's cache: one record per database in the user keyring, and when it serves.
//
// The record, a "user" key named "tarnwick:" and the database's absolute path (all integers
// little-endian):
//   8 bytes  deadline, Unix time (0: none), when the kernel also expires the key
//   8 bytes  when it was stored, Unix time
//   1 byte   what follows: 1 a transformed key, 2 the master password, 3 both
//   32 + 32  the transformed key's fingerprint, then the key (when 1 is set)
//   the rest the master password's bytes (when 2 is set)
#include "models/launcher_cache.h"

#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "util/keyring.h"

namespace models {
namespace {

constexpr size_t kHeaderSize = 17;
constexpr size_t kKeySize = 32;
constexpr uint8_t kHasKey = 1;
constexpr uint8_t kHasPassword = 2;

base::SecureBytes Encode(const CachedUnlock& what, int64_t stored) {
  const bool with_key = what.key && what.key->key.size() == kKeySize;
  base::SecureBytes record(kHeaderSize);
  base::StoreU64(record.data(), static_cast<uint64_t>(what.deadline));
  base::StoreU64(record.data() + 8, static_cast<uint64_t>(stored));
  record[16] = static_cast<uint8_t>((with_key ? kHasKey : 0) | (what.password ? kHasPassword : 0));
  if (with_key) {
    record.insert(record.end(), what.key->fingerprint.begin(), what.key->fingerprint.end());
    record.insert(record.end(), what.key->key.begin(), what.key->key.end());
  }
  if (what.password) record.insert(record.end(), what.password->begin(), what.password->end());
  return record;
}

// None for a record of another layout, which is then taken for nothing cached.
std::optional<CachedUnlock> Decode(base::ByteView record) {
  if (record.size() < kHeaderSize) return std::nullopt;
  const uint8_t contents = record[16];
  if (contents & ~(kHasKey | kHasPassword)) return std::nullopt;
  CachedUnlock what;
  what.deadline = static_cast<int64_t>(base::LoadU64(record));
  base::ByteView rest = record.subspan(kHeaderSize);
  if (contents & kHasKey) {
    if (rest.size() < 2 * kKeySize) return std::nullopt;
    DerivedKey key;
    std::copy_n(rest.begin(), kKeySize, key.fingerprint.begin());
    key.key.assign(rest.begin() + kKeySize, rest.begin() + 2 * kKeySize);
    what.key = std::move(key);
    rest = rest.subspan(2 * kKeySize);
  }
  if (contents & kHasPassword) {
    what.password = base::ToSecure(rest);
  } else if (!rest.empty()) {
    return std::nullopt;
  }
  return what;
}

// When a record of ours was stored; none for a blob of another layout.
std::optional<int64_t> StoredAt(base::ByteView record) {
  if (!Decode(record)) return std::nullopt;
  return static_cast<int64_t>(base::LoadU64(record.subspan(8)));
}

constexpr std::string_view kNamePrefix = "tarnwick:";

// Removes the record of another database that was stored longest ago, passing over keep and those
// already tried (one that cannot be removed is not tried again); false when none is left.
bool DropLeastRecentlyStored(const std::string& keep, std::vector<std::string>& tried) {
  std::optional<std::pair<int64_t, std::string>> oldest;
  for (const std::string& name : util::BlobNames(kNamePrefix)) {
    if (name == keep || std::ranges::find(tried, name) != tried.end()) continue;
    auto record = util::LoadBlob(name);
    if (!record) continue;
    auto stored = StoredAt(*record);
    if (stored && (!oldest || *stored < oldest->first)) oldest.emplace(*stored, name);
  }
  if (!oldest) return false;
  util::RemoveBlob(oldest->second);
  tried.push_back(std::move(oldest->second));
  return true;
}

std::string AbsolutePath(const std::string& path) {
  if (char* resolved = realpath(path.c_str(), nullptr)) {
    std::string absolute = resolved;
    free(resolved);
    return absolute;
  }
  std::error_code ec;
  auto p = std::filesystem::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

}  // namespace

LauncherCache::LauncherCache(const std::string& database_path)
    : path_(database_path), name_(std::string(kNamePrefix) + AbsolutePath(database_path)) {}

std::optional<CachedUnlock> LauncherCache::Load() {
  loaded_ = util::LoadBlob(name_);
  if (!loaded_) return std::nullopt;
  auto what = Decode(*loaded_);
  if (!what || (what->deadline != 0 && what->deadline <= util::UnixNow())) return std::nullopt;
  return what;
}

base::Status LauncherCache::Remember(const CachedUnlock& what) {
  const base::SecureBytes record = Encode(what, util::UnixNow());
  // Each pass that finds the quota full drops one record of ours, so it ends when none is left.
  std::vector<std::string> dropped;
  for (;;) {
    auto stored = util::StoreBlob(name_, record, what.deadline);
    if (stored) return {};
    if (!stored.error().quota_full) {
      return base::Fail(stored.error().error.Wrap("the kernel keyring is not available (", ")"));
    }
    if (!DropLeastRecentlyStored(name_, dropped)) {
      return base::Fail(base::ErrorKind::System,
                        "the kernel keyring of this user is full: keyctl show @u lists its keys and keyctl "
                        "invalidate frees one, or raise /proc/sys/kernel/keys/maxkeys and maxbytes");
    }
  }
}

void LauncherCache::Forget() {
  if (loaded_) {
    util::RemoveBlob(name_, base::ByteView(*loaded_));
  } else {
    util::RemoveBlob(name_);
  }
  loaded_.reset();
}

base::Result<CachedOpen> LauncherCache::Open(const KeyFile* key_file) {
  std::optional<CachedUnlock> cached = Load();
  if (!cached || (!cached->password && !cached->key)) return CachedOpen{};
  Unlock unlock{.password = std::nullopt, .kept = cached->key ? &*cached->key : nullptr, .key_file = key_file};
  if (cached->password) unlock.password = base::ByteView(*cached->password);
  auto opened = models::Open(path_, unlock);
  if (opened) {
    // The file's key-derivation settings changed (every save elsewhere writes a new salt).
    if (opened->derived) {
      cached->key = std::move(opened->derived);
      (void)Remember(*cached);
    }
    return CachedOpen{.db = std::move(opened->db)};
  }
  if (!opened.error().IsWrongKey()) return base::Fail(opened.error());
  Forget();
  CachedOpen refused;
  refused.password_refused = cached->password.has_value();
  return refused;
}

}  // namespace models
