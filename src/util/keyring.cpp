// The password cache in the kernel keyring, through libkeyutils.
#include "util/keyring.h"

#include <keyutils.h>
#include <limits.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>

namespace util {
namespace {

constexpr const char* kKeyType = "user";
// The kernel refuses an empty "user" payload, and the empty master password is a real one: the
// payload is this byte followed by the password.
constexpr uint8_t kPayloadMark = 0;

// Possessors keep full control; other processes of the same user (later calls from the launcher,
// which need not share our session keyring) may find and read the key, nothing more.
constexpr key_perm_t kPermissions = KEY_POS_ALL | KEY_USR_VIEW | KEY_USR_READ | KEY_USR_SEARCH;

key_serial_t Find(const std::string& description) {
  long id = keyctl_search(KEY_SPEC_USER_KEYRING, kKeyType, description.c_str(), 0);
  return id < 0 ? -1 : static_cast<key_serial_t>(id);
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

std::optional<base::SecureBytes> LoadCachedPassword(const std::string& description) {
  key_serial_t id = Find(description);
  if (id < 0) return std::nullopt;
  // Read straight into a wiping buffer (keyctl_read_alloc would leave a copy in plain malloc memory);
  // the payload may change between the size query and the read, so retry until it fits.
  base::SecureBytes buf;
  for (;;) {
    long n = keyctl_read(id, reinterpret_cast<char*>(buf.data()), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) <= buf.size()) {
      if (n == 0 || buf.front() != kPayloadMark) return std::nullopt;
      buf.resize(static_cast<size_t>(n));
      buf.erase(buf.begin());
      return buf;
    }
    buf.assign(static_cast<size_t>(n), 0);
  }
}

base::Status StoreCachedPassword(const std::string& description, base::ByteView password, unsigned timeoutSeconds) {
  // The key is made in our own process keyring first: there we possess it whatever the session's
  // keyrings look like, so its permissions and expiry can be set before it becomes visible in the
  // user keyring (where linking replaces an older key of the same description).
  base::SecureBytes payload;
  payload.reserve(password.size() + 1);
  payload.push_back(kPayloadMark);
  payload.insert(payload.end(), password.begin(), password.end());
  key_serial_t id = add_key(kKeyType, description.c_str(), payload.data(), payload.size(), KEY_SPEC_PROCESS_KEYRING);
  if (id < 0) return base::Fail(base::ErrSystem(errno));
  auto fail = [id]() {
    int err = errno;
    keyctl_invalidate(id);
    return base::Fail(base::ErrSystem(err));
  };
  if (keyctl_setperm(id, kPermissions) < 0) return fail();
  if (timeoutSeconds > 0 && keyctl_set_timeout(id, timeoutSeconds) < 0) return fail();
  if (keyctl_link(id, KEY_SPEC_USER_KEYRING) < 0) return fail();
  keyctl_unlink(id, KEY_SPEC_PROCESS_KEYRING);
  return {};
}

void DropCachedPassword(const std::string& description) {
  // Several may be reachable (in keyrings linked below the user keyring); stop as soon as one
  // cannot be removed, so a key we may not touch never keeps us looping.
  for (key_serial_t id = Find(description), last = -1; id >= 0 && id != last; last = id, id = Find(description)) {
    // Invalidation removes it from every keyring at once; unlinking is the fallback for old kernels.
    if (keyctl_invalidate(id) < 0 && keyctl_unlink(id, KEY_SPEC_USER_KEYRING) < 0) return;
  }
}

}  // namespace util
