// Named secrets in the kernel's user keyring, through libkeyutils.
#include "util/keyring.h"

#include <keyutils.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "util/deadline.h"

namespace util {
namespace {

constexpr const char* kKeyType = "user";

// Possessors keep full control; other processes of the same user (later calls from the launcher,
// which need not share our session keyring) may find and read the keys, nothing more.
constexpr key_perm_t kPermissions = KEY_POS_ALL | KEY_USR_VIEW | KEY_USR_READ | KEY_USR_SEARCH;

// A key is possessed, and so ours to change, only when it is reachable from our own keyrings; the
// user keyring need not be linked from the session keyring of the launcher that started us. Linking
// it into our process keyring, which dies with us (and is not inherited by a fork), makes it so;
// linking it again changes nothing. The process keyring and the link count against this user's
// quota: false when it is full (errno EDQUOT); any other failure leaves the keys as reachable as the
// session makes them.
bool PossessUserKeyring() {
  return keyctl_link(KEY_SPEC_USER_KEYRING, KEY_SPEC_PROCESS_KEYRING) >= 0 || errno != EDQUOT;
}

key_serial_t Find(const std::string& name) {
  PossessUserKeyring();
  long id = keyctl_search(KEY_SPEC_USER_KEYRING, kKeyType, name.c_str(), 0);
  return id < 0 ? -1 : static_cast<key_serial_t>(id);
}

// The payload of a key, read straight into a wiping buffer (keyctl_read_alloc would leave a copy
// in plain malloc memory); it may change between the size query and the read, so read again until
// it fits.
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

// How many keys this user holds against the quota, from /proc/key-users ("uid: usage nkeys/nikeys
// qnkeys/maxkeys qnbytes/maxbytes"); none when it cannot be read.
std::optional<long> KeysInQuota() {
  std::ifstream users("/proc/key-users");
  const std::string uid = std::to_string(getuid()) + ":";
  for (std::string line; std::getline(users, line);) {
    std::istringstream fields(line);
    std::string id, usage, keys, quota;
    fields >> id >> usage >> keys >> quota;
    if (id == uid) return std::strtol(quota.c_str(), nullptr, 10);
  }
  return std::nullopt;
}

// The kernel destroys a removed key, and gives back its quota, in its garbage collector a little
// later (measured: some 40 ms); a store right after would still find the quota full.
void AwaitQuotaBelow(long keys) {
  const Deadline deadline = Deadline::After(1);
  while (!deadline.Passed()) {
    auto now = KeysInQuota();
    if (!now || *now < keys) return;
    const timespec tick = deadline.Left({0, 5000000});
    nanosleep(&tick, nullptr);
  }
}

std::unexpected<KeyringFailure> Failure(int errnum) {
  return std::unexpected(KeyringFailure{base::ErrSystem(errnum), errnum == EDQUOT});
}

}  // namespace

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

int64_t DeadlineAfter(unsigned timeout_seconds) { return timeout_seconds == 0 ? 0 : UnixNow() + timeout_seconds; }

std::optional<base::SecureBytes> LoadBlob(const std::string& name) {
  key_serial_t id = Find(name);
  if (id < 0) return std::nullopt;
  return Read(id);
}

std::expected<void, KeyringFailure> StoreBlob(const std::string& name, base::ByteView payload, int64_t deadline) {
  unsigned timeout = 0;
  if (deadline != 0) {
    const int64_t left = deadline - UnixNow();
    if (left <= 0) return {};
    timeout = left > UINT_MAX ? UINT_MAX : static_cast<unsigned>(left);
  }
  if (!PossessUserKeyring()) return Failure(EDQUOT);
  // Adding a key of the same type and description to the same keyring updates it in place: the one
  // step that other processes see.
  key_serial_t id = add_key(kKeyType, name.c_str(), payload.data(), payload.size(), KEY_SPEC_USER_KEYRING);
  if (id < 0) return Failure(errno);
  // An update keeps the old expiry, so it is set every time. A key left without its expiry would
  // outlive the cache_timeout that the user chose: it goes instead.
  if (keyctl_setperm(id, kPermissions) < 0 || keyctl_set_timeout(id, timeout) < 0) {
    const int errnum = errno;
    keyctl_invalidate(id);
    return Failure(errnum);
  }
  return {};
}

void RemoveBlob(const std::string& name, std::optional<base::ByteView> seen) {
  key_serial_t id = Find(name);
  if (id < 0) return;
  if (seen) {
    auto now = Read(id);
    if (!now || !std::ranges::equal(*now, *seen)) return;
  }
  const std::optional<long> held = KeysInQuota();
  if (keyctl_invalidate(id) == 0 && held) AwaitQuotaBelow(*held);
}

std::vector<std::string> BlobNames(std::string_view prefix) {
  std::vector<std::string> names;
  PossessUserKeyring();
  void* listed = nullptr;
  long size = keyctl_read_alloc(KEY_SPEC_USER_KEYRING, &listed);
  if (size < 0) return names;
  const auto* ids = static_cast<const key_serial_t*>(listed);
  for (size_t i = 0; i < static_cast<size_t>(size) / sizeof(key_serial_t); ++i) {
    char* described = nullptr;
    if (keyctl_describe_alloc(ids[i], &described) < 0) continue;
    // "type;uid;gid;perm;description"
    std::string_view text(described);
    size_t at = 0;
    for (int field = 0; field < 4 && at != std::string_view::npos; ++field) {
      at = text.find(';', at);
      if (at != std::string_view::npos) ++at;
    }
    if (at != std::string_view::npos && text.starts_with(std::string(kKeyType) + ";")) {
      std::string_view description = text.substr(at);
      if (description.starts_with(prefix)) names.emplace_back(description);
    }
    free(described);
  }
  free(listed);
  return names;
}

}  // namespace util
