// Time-based one-time passwords (RFC 6238) from the settings an entry stores, in every form that
// KeePass, KeePassXC and their kin write.
#pragma once

#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "base/errors.h"
#include "kdbx/entry.h"
#include "kdbx/group.h"

namespace models {

enum class TotpAlgorithm : uint8_t { Sha1, Sha256, Sha512 };

struct TotpSettings {
  base::SecureBytes secret;  // the HMAC key, decoded
  TotpAlgorithm algorithm = TotpAlgorithm::Sha1;
  unsigned digits = 6;   // 1 to 10; Steam codes are always 5 characters
  unsigned period = 30;  // seconds, 1 to 86400
  bool steam = false;    // Steam's alphabet of 26 characters instead of decimal digits
};

struct TotpCode {
  base::SecureBytes code;  // the digits (or Steam's characters), as secret as the password
  unsigned seconds_left;   // until the next code, 1 to period
};

// Whether the entry stores one-time-password settings in any form, HOTP included (so that asking
// for its code explains the refusal instead of saying there is none).
bool HasTotp(const kdbx::Entry& entry);

// The entry's settings, first found in this order: "TOTP Settings" with "TOTP Seed"; "otp" (an
// otpauth://totp URI or the key=...&step=... form); KeePass 2's TimeOtp-* fields. Each value is
// resolved like the password ({REF:...}) over groups, which must outlive the call. Fails with one
// line: no settings, HOTP (which would need its counter written back), or the malformed part.
base::Result<TotpSettings> ReadTotpSettings(std::span<const kdbx::Group> groups, const kdbx::Entry& entry);

// The code for a Unix time, seconds since 1970 (times before it count as 0).
TotpCode TotpAt(const TotpSettings& settings, int64_t unix_seconds);

// ReadTotpSettings, then the code for the wall clock's time now.
base::Result<TotpCode> CurrentTotp(std::span<const kdbx::Group> groups, const kdbx::Entry& entry);

}  // namespace models
