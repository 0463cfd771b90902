// Fuzz target: the whole decode pipeline and the unlocking of protected values, with the password of
// the test databases. Inputs whose key derivation is not cheap are skipped, so that the run spends
// its time in the parsers and not in the KDF.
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
