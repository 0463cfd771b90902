// Fuzz target: the whole decode pipeline and the unlocking of protected values, with the password of
// the test databases. Inputs whose key derivation is not cheap are skipped, so that the run spends
// its time in the parsers and not in the KDF. An input that begins with "K" gives the transformed
// key in its next 32 bytes and the file after them: the real files of any key derivation, whose
// seeds are made with their own passwords, reach the payload at no cost.
#include <cstddef>
#include <cstdint>

#include "kdbx/credentials.h"
#include "kdbx/database.h"
#include "kdbx/decoder.h"
#include "kdbx/header.h"
#include "kdbx/reader.h"
#include "kdbx/variant_dictionary.h"

namespace {

constexpr uint64_t kMaxRounds = 64;
constexpr uint64_t kMaxArgon2Bytes = 64 * 1024;

bool CheapKdf(const kdbx::DBHeader& header) {
  const kdbx::FileHeaders& fields = *header.FileHeaders;
  if (!header.IsKdbx4()) return fields.TransformRounds <= kMaxRounds;
  if (!fields.KdfParameters) return true;
  const kdbx::KdfParameters& kdf = *fields.KdfParameters;
  if (kdf.UUID == kdbx::KdfArgon2 || kdf.UUID == kdbx::KdfArgon2id) {
    return kdf.Memory <= kMaxArgon2Bytes && kdf.Iterations <= 1 && kdf.Parallelism <= 2;
  }
  return kdf.Rounds <= kMaxRounds;
}

}  // namespace

constexpr std::size_t kKeySize = 32;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kKeySize && data[0] == 'K') {
    const base::SecureBytes key(data + 1, data + 1 + kKeySize);
    const base::ByteView input(data + 1 + kKeySize, size - 1 - kKeySize);
    auto db = kdbx::NewDatabase();
    db->Options->ValidateHashes = size % 2 == 0;
    auto given = [&key](const kdbx::DBHeader&) -> base::Result<base::SecureBytes> { return key; };
    if (kdbx::Decoder(input).Decode(*db, given)) (void)db->UnlockProtectedEntries();
    return 0;
  }
  const base::ByteView input(data, size);
  {
    kdbx::ByteReader r(input);
    kdbx::DBHeader header;
    if (header.readFrom(r) && header.FileHeaders && !CheapKdf(header)) return 0;
  }
  auto db = kdbx::NewDatabase();
  // Both ways through the header checks: hash validation off lets damaged headers reach the payload.
  db->Options->ValidateHashes = size % 2 == 0;
  *db->Credentials = kdbx::NewPasswordCredentials(base::AsBytes("fixture-pass-12"));
  if (kdbx::Decoder(input).Decode(*db)) (void)db->UnlockProtectedEntries();
  return 0;
}
