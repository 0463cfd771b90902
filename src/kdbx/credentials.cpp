// Key derivation from credentials and header settings.
#include "kdbx/credentials.h"

#include <algorithm>

#include "kdbx/blocks.h"
#include "kdbx/crypto/digest.h"
#include "kdbx/crypto/kdf.h"
#include "kdbx/header.h"
#include "kdbx/test_hooks.h"

namespace kdbx {

namespace {

ByteView MasterSeedOf(const DBHeader& header) {
  if (header.FileHeaders && header.FileHeaders->MasterSeed) return *header.FileHeaders->MasterSeed;
  return {};
}

Result<SecureBytes> RunArgon2(const KdfParameters& kdf, crypto::Argon2Type type, ByteView compositeKey) {
  crypto::Argon2Params p;
  p.Type = type;
  p.Passes = static_cast<uint32_t>(kdf.Iterations);
  p.Lanes = static_cast<uint8_t>(kdf.Parallelism);
  if (p.Passes == 0) return Fail(ErrorKind::Kdf, "quarnel: argon2 needs at least 1 pass, the file gives 0");
  if (p.Lanes == 0) {
    return Fail(ErrorKind::Kdf, "quarnel: argon2 needs at least 1 lane, the file gives " + std::to_string(kdf.Parallelism));
  }
  // The file gives bytes; Argon2 rounds the block count down to whole segments itself, and is
  // given at least its minimum of 8 blocks per lane.
  p.MemoryKiB = std::max(static_cast<uint32_t>(kdf.Memory) / 1024, 8 * p.Lanes);
  p.Password = compositeKey;
  p.Salt = kdf.Salt;
  SecureBytes tag(32);
  if (auto ok = crypto::Argon2(p, tag); !ok) return Fail(ok.error());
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

Result<SecureBytes> DBCredentials::buildTransformedKey(const DBHeader& header) const {
  NoteKeyDerivation();
  auto composite = buildCompositeKey();
  if (!composite) return composite;
  static const kdbx::FileHeaders kNoFields;
  const kdbx::FileHeaders& fields = header.FileHeaders ? *header.FileHeaders : kNoFields;
  if (!header.IsKdbx4()) {
    return cryptAESKey(*composite, fields.TransformSeed ? ByteView(*fields.TransformSeed) : ByteView(),
                       fields.TransformRounds);
  }
  if (!fields.KdfParameters) {
    return Fail(ErrorKind::Kdf, "quarnel: the format-4 header has no KDF parameters (field 11)");
  }
  const KdfParameters& kdf = *fields.KdfParameters;
  if (kdf.UUID == KdfArgon2) return RunArgon2(kdf, crypto::Argon2Type::D, *composite);
  if (kdf.UUID == KdfArgon2id) return RunArgon2(kdf, crypto::Argon2Type::ID, *composite);
  return cryptAESKey(*composite, kdf.Salt, kdf.Rounds);
}

Result<SecureBytes> cryptAESKey(ByteView key, ByteView seed, uint64_t rounds) {
  // The work buffer is exactly 32 bytes; a longer or shorter key is copied or zero-padded into it.
  SecureBytes block(32, 0);
  std::copy_n(key.begin(), std::min<std::size_t>(key.size(), 32), block.begin());
  if (auto ok = crypto::AesTransform(seed, std::span<uint8_t, 32>(block.data(), 32), rounds); !ok) {
    return Fail(ok.error());
  }
  SecureBytes out(32);
  crypto::Sha256({block}, std::span<uint8_t, 32>(out.data(), 32));
  return out;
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
