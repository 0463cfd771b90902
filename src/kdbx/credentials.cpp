// Key derivation from credentials and header settings.
#include "kdbx/credentials.h"

#include <algorithm>

#include "kdbx/blocks.h"
#include "kdbx/crypto/digest.h"
#include "kdbx/crypto/kdf.h"
#include "kdbx/header.h"
#include "kdbx/kdf_cost.h"
#include "kdbx/variant_dictionary.h"

namespace kdbx {

using base::Error, base::ErrorKind, base::Fail, base::ToSecure;

namespace {

ByteView MasterSeedOf(const DBHeader& header) {
  if (header.FileHeaders && header.FileHeaders->MasterSeed) return *header.FileHeaders->MasterSeed;
  return {};
}

// Limits of what a derivation can run. Argon2: memory as the 32-bit KiB count of the derivation,
// bounded at 4 GiB (KeePass files ask for megabytes to a gigabyte or so); passes as its 32-bit
// count; lanes as RFC 9106 allows. AES-KDF: 2^40 rounds, which no machine runs within the time
// limit (it would take 1.8 G rounds/s; one AES-NI core runs about 60 M).
constexpr uint64_t kMaxArgon2Bytes = uint64_t{4} << 30;
constexpr uint64_t kMaxArgon2Passes = UINT32_MAX;
constexpr uint64_t kMaxArgon2Lanes = (uint32_t{1} << 24) - 1;
constexpr uint64_t kMaxAesKdfRounds = uint64_t{1} << 40;

Error OutOfRange(const std::string& what, uint64_t value, const std::string& bound) {
  return Error(ErrorKind::Kdf, "quarnel: " + what + " of " + std::to_string(value) + " is " + bound);
}

Status CheckRounds(const std::string& what, uint64_t rounds) {
  if (rounds <= kMaxAesKdfRounds) return {};
  return Fail(OutOfRange(what, rounds, "above the limit of " + std::to_string(kMaxAesKdfRounds)));
}

Result<SecureBytes> TransformKey(ByteView key, ByteView seed, uint64_t rounds, KdfObserver* observer) {
  // The work buffer is exactly 32 bytes; a longer or shorter key is copied or zero-padded into it.
  SecureBytes block(32, 0);
  std::copy_n(key.begin(), std::min<std::size_t>(key.size(), 32), block.begin());
  if (auto ok = RunAesKdf(seed, std::span<uint8_t, 32>(block.data(), 32), rounds, observer); !ok) {
    return Fail(ok.error());
  }
  SecureBytes out(32);
  crypto::Sha256({block}, std::span<uint8_t, 32>(out.data(), 32));
  return out;
}

Result<SecureBytes> DeriveArgon2(const KdfParameters& kdf, crypto::Argon2Type type, ByteView compositeKey,
                                 KdfObserver* observer) {
  auto p = Argon2ParamsOf(kdf);
  if (!p) return Fail(p.error());
  p->Type = type;
  p->Password = compositeKey;
  SecureBytes tag(32);
  if (auto ok = RunArgon2(*p, tag, observer); !ok) return Fail(ok.error());
  return tag;
}

}  // namespace

DBCredentials NewPasswordCredentials(ByteView password) {
  DBCredentials c;
  c.Passphrase = SecureBytes(32);
  crypto::Sha256({password}, std::span<uint8_t, 32>(c.Passphrase->data(), 32));
  return c;
}

DBCredentials NewCredentials(std::optional<ByteView> password, std::optional<ByteView> key) {
  DBCredentials c = password ? NewPasswordCredentials(*password) : DBCredentials();
  if (key) c.Key = ToSecure(*key);
  return c;
}

Result<SecureBytes> DBCredentials::buildCompositeKey() const {
  auto part = [](const std::optional<SecureBytes>& b) { return b ? ByteView(*b) : ByteView(); };
  SecureBytes key(32);
  crypto::Sha256({part(Passphrase), part(Key), part(Windows)}, std::span<uint8_t, 32>(key.data(), 32));
  return key;
}

Result<crypto::Argon2Params> Argon2ParamsOf(const KdfParameters& kdf) {
  if (kdf.Iterations == 0) return Fail(OutOfRange("kdf parameter 'I' (Argon2 passes)", 0, "below the minimum of 1"));
  if (kdf.Iterations > kMaxArgon2Passes) {
    return Fail(OutOfRange("kdf parameter 'I' (Argon2 passes)", kdf.Iterations,
                           "above the limit of " + std::to_string(kMaxArgon2Passes)));
  }
  if (kdf.Parallelism == 0) return Fail(OutOfRange("kdf parameter 'P' (Argon2 lanes)", 0, "below the minimum of 1"));
  if (kdf.Parallelism > kMaxArgon2Lanes) {
    return Fail(OutOfRange("kdf parameter 'P' (Argon2 lanes)", kdf.Parallelism,
                           "above the limit of " + std::to_string(kMaxArgon2Lanes)));
  }
  if (kdf.Memory > kMaxArgon2Bytes) {
    return Fail(ErrorKind::Kdf, "quarnel: kdf parameter 'M' (Argon2 memory) of " + std::to_string(kdf.Memory) +
                                    " bytes is above the limit of 4 GiB");
  }
  // The file gives bytes; Argon2 rounds the block count down to whole segments itself, and is
  // given at least its minimum of 8 KiB per lane, which must fit the limit as well.
  const uint64_t minimum = uint64_t{8} * kdf.Parallelism;
  if (minimum * 1024 > kMaxArgon2Bytes) {
    return Fail(OutOfRange("kdf parameter 'P' (Argon2 lanes)", kdf.Parallelism,
                           "too many: " + std::to_string(minimum) + " KiB at 8 KiB per lane is above the limit of 4 GiB"));
  }
  crypto::Argon2Params p;
  p.Passes = static_cast<uint32_t>(kdf.Iterations);
  p.Lanes = kdf.Parallelism;
  p.MemoryKiB = static_cast<uint32_t>(std::max(kdf.Memory / 1024, minimum));
  p.Salt = kdf.Salt;
  return p;
}

Result<SecureBytes> DBCredentials::buildTransformedKey(const DBHeader& header, KdfObserver* observer) const {
  auto composite = buildCompositeKey();
  if (!composite) return composite;
  static const kdbx::FileHeaders kNoFields;
  const kdbx::FileHeaders& fields = header.FileHeaders ? *header.FileHeaders : kNoFields;
  if (!header.IsKdbx4()) {
    if (auto ok = CheckRounds("header field 6 (transform rounds)", fields.TransformRounds); !ok) return Fail(ok.error());
    return TransformKey(*composite, fields.TransformSeed ? ByteView(*fields.TransformSeed) : ByteView(),
                     fields.TransformRounds, observer);
  }
  if (!fields.KdfParameters) {
    return Fail(ErrorKind::Kdf, "quarnel: the format-4 header has no KDF parameters (field 11)");
  }
  const KdfParameters& kdf = *fields.KdfParameters;
  if (kdf.UUID == KdfArgon2) return DeriveArgon2(kdf, crypto::Argon2Type::D, *composite, observer);
  if (kdf.UUID == KdfArgon2id) return DeriveArgon2(kdf, crypto::Argon2Type::ID, *composite, observer);
  if (auto ok = CheckRounds("kdf parameter 'R' (AES-KDF rounds)", kdf.Rounds); !ok) return Fail(ok.error());
  return TransformKey(*composite, kdf.Salt, kdf.Rounds, observer);
}

Result<SecureBytes> cryptAESKey(ByteView key, ByteView seed, uint64_t rounds) {
  return TransformKey(key, seed, rounds, nullptr);
}

SecureBytes buildMasterKey(const DBHeader& header, ByteView transformedKey) {
  SecureBytes key(32);
  crypto::Sha256({MasterSeedOf(header), transformedKey}, std::span<uint8_t, 32>(key.data(), 32));
  return key;
}

SecureBytes buildHmacKey(const DBHeader& header, ByteView transformedKey) {
  // The header's key is the block key of the last possible block index.
  return NewBlockHMACBuilder(MasterSeedOf(header), transformedKey).BlockKey(UINT64_MAX);
}

}  // namespace kdbx
