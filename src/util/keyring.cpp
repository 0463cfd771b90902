// The launcher's cache in the kernel keyring, through libkeyutils.
#include "util/keyring.h"

#include <keyutils.h>
#include <limits.h>
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

namespace util {
namespace {

constexpr const char* kRingType = "keyring";
constexpr const char* kKeyType = "user";
constexpr const char* kPasswordName = "tarnwick:password";
constexpr const char* kTransformedKeyName = "tarnwick:transformed-key";
// Every payload starts with the cache's deadline, little-endian; it also keeps the payload of the
// empty master password from being empty, which the kernel refuses.
constexpr size_t kDeadlineSize = 8;

// Possessors keep full control; other processes of the same user (later calls from the launcher,
// which need not share our session keyring) may find and read the keys, nothing more. The
// keyring is never written after it is made: a change replaces it whole.
constexpr key_perm_t kPermissions = KEY_POS_ALL | KEY_USR_VIEW | KEY_USR_READ | KEY_USR_SEARCH;

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

key_serial_t Find(key_serial_t in, const char* type, const std::string& description) {
  long id = keyctl_search(in, type, description.c_str(), 0);
  return id < 0 ? -1 : static_cast<key_serial_t>(id);
}

// The payload of a key, read straight into a wiping buffer (keyctl_read_alloc would leave a copy
// in plain malloc memory); it may change between the size query and the read, so retry until it
// fits.
std::optional<base::SecureBytes> Read(key_serial_t id) {
  base::SecureBytes buf;
  for (;;) {
    long n = keyctl_read(id, reinterpret_cast<char*>(buf.data()), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) <= buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.assign(static_cast<size_t>(n), 0);
  }
}

// One entry of a database's keyring: its data, and the deadline in front of it.
std::optional<base::SecureBytes> ReadEntry(key_serial_t ring, const char* name, int64_t& deadline) {
  key_serial_t id = Find(ring, kKeyType, name);
  if (id < 0) return std::nullopt;
  auto payload = Read(id);
  if (!payload || payload->size() < kDeadlineSize) return std::nullopt;
  deadline = static_cast<int64_t>(base::LoadU64(*payload));
  payload->erase(payload->begin(), payload->begin() + kDeadlineSize);
  return payload;
}

base::Status AddEntry(key_serial_t ring, const char* name, base::ByteView data, int64_t deadline, unsigned timeout) {
  base::SecureBytes payload(kDeadlineSize);
  base::StoreU64(payload.data(), static_cast<uint64_t>(deadline));
  payload.insert(payload.end(), data.begin(), data.end());
  key_serial_t id = add_key(kKeyType, name, payload.data(), payload.size(), ring);
  if (id < 0) return base::Fail(base::ErrSystem(errno));
  if (keyctl_setperm(id, kPermissions) < 0) return base::Fail(base::ErrSystem(errno));
  if (timeout > 0 && keyctl_set_timeout(id, timeout) < 0) return base::Fail(base::ErrSystem(errno));
  return {};
}

// Removes a database's keyring with what it holds. The entries go first so that their secrets do
// not wait for the keyring's garbage collection; unlinking is the fallback for old kernels.
bool Forget(key_serial_t ring) {
  for (const char* name : {kPasswordName, kTransformedKeyName}) {
    if (key_serial_t id = Find(ring, kKeyType, name); id >= 0) keyctl_invalidate(id);
  }
  return keyctl_invalidate(ring) >= 0 || keyctl_unlink(ring, KEY_SPEC_USER_KEYRING) >= 0;
}

}  // namespace

std::string CacheDescription(const std::string& databasePath) {
  std::string absolute;
  if (char* resolved = realpath(databasePath.c_str(), nullptr)) {
    absolute = resolved;
    free(resolved);
  } else {
    std::error_code ec;
    auto p = std::filesystem::absolute(databasePath, ec);
    absolute = ec ? databasePath : p.lexically_normal().string();
  }
  return "tarnwick:" + absolute;
}

int64_t DeadlineAfter(unsigned timeoutSeconds) { return timeoutSeconds == 0 ? 0 : Now() + timeoutSeconds; }

LauncherCache LoadCache(const std::string& description) {
  LauncherCache cache;
  key_serial_t ring = Find(KEY_SPEC_USER_KEYRING, kRingType, description);
  if (ring < 0) return cache;
  int64_t password_deadline = 0, key_deadline = 0;
  cache.password = ReadEntry(ring, kPasswordName, password_deadline);
  cache.transformed_key = ReadEntry(ring, kTransformedKeyName, key_deadline);
  cache.deadline = cache.password ? password_deadline : key_deadline;
  return cache;
}

base::Status StoreCache(const std::string& description, const LauncherCache& cache) {
  unsigned timeout = 0;
  if (cache.deadline != 0) {
    const int64_t left = cache.deadline - Now();
    if (left <= 0) return {};
    timeout = left > UINT_MAX ? UINT_MAX : static_cast<unsigned>(left);
  }
  // The keyring is filled in our own process keyring first: there we possess it whatever the
  // session's keyrings look like, so everything is set before it becomes visible in the user
  // keyring, where linking it replaces the older keyring of the same description at once.
  key_serial_t ring = add_key(kRingType, description.c_str(), nullptr, 0, KEY_SPEC_PROCESS_KEYRING);
  if (ring < 0) return base::Fail(base::ErrSystem(errno));
  auto filled = [&]() -> base::Status {
    if (cache.password) {
      if (auto st = AddEntry(ring, kPasswordName, *cache.password, cache.deadline, timeout); !st) return st;
    }
    if (cache.transformed_key) {
      if (auto st = AddEntry(ring, kTransformedKeyName, *cache.transformed_key, cache.deadline, timeout); !st) {
        return st;
      }
    }
    if (keyctl_setperm(ring, kPermissions) < 0) return base::Fail(base::ErrSystem(errno));
    if (timeout > 0 && keyctl_set_timeout(ring, timeout) < 0) return base::Fail(base::ErrSystem(errno));
    return {};
  }();
  const key_serial_t old = Find(KEY_SPEC_USER_KEYRING, kRingType, description);
  if (filled && keyctl_link(ring, KEY_SPEC_USER_KEYRING) < 0) filled = base::Fail(base::ErrSystem(errno));
  if (!filled) {
    Forget(ring);
    return filled;
  }
  keyctl_unlink(ring, KEY_SPEC_PROCESS_KEYRING);
  // The old keyring is no longer linked, but its secrets would wait for the garbage collection.
  if (old >= 0 && old != ring) Forget(old);
  return {};
}

void DropCache(const std::string& description) {
  // Several may be reachable (in keyrings linked below the user keyring); stop as soon as one
  // cannot be removed, so a keyring we may not touch never keeps us looping.
  for (key_serial_t id = Find(KEY_SPEC_USER_KEYRING, kRingType, description), last = -1; id >= 0 && id != last;
       last = id, id = Find(KEY_SPEC_USER_KEYRING, kRingType, description)) {
    if (!Forget(id)) return;
  }
}

}  // namespace util
