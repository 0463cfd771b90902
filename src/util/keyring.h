// Named secrets in the kernel's user keyring, never on disk: one "user" key per name, each with an
// expiry time. What a payload means is the caller's business.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/errors.h"

namespace util {

// Unix time now, and a deadline timeout_seconds from now (0 for 0: no deadline).
int64_t UnixNow();
int64_t DeadlineAfter(unsigned timeout_seconds);

// Why a blob could not be stored: the kernel's reason, and whether it was this user's key quota.
struct KeyringFailure {
  base::Error error;
  bool quota_full = false;
};

// The payload stored under name; none when there is none, it expired, or the keyring cannot be
// reached.
std::optional<base::SecureBytes> LoadBlob(const std::string& name);

// Stores payload (not empty) under name in one step: an existing blob of that name is updated in
// place, so another process reads either the old payload or the new one, never neither. It expires
// at deadline (Unix time; 0: when the user keyring goes); a deadline already past stores nothing.
// Readable by this user's other processes, which need not share our session keyring.
std::expected<void, KeyringFailure> StoreBlob(const std::string& name, base::ByteView payload, int64_t deadline);

// Removes the blob under name, found by its id, when it still holds seen (so a payload that another
// process stored meanwhile stays); with no seen, whatever it holds. Its payload is gone at once, not
// left to the keyring's garbage collection, and the call returns once the kernel has given back the
// key's share of this user's quota (it waits a second at most).
void RemoveBlob(const std::string& name, std::optional<base::ByteView> seen = std::nullopt);

// The names of the blobs in the user keyring that start with prefix.
std::vector<std::string> BlobNames(std::string_view prefix);

}  // namespace util
