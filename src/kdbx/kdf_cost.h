// The cost of a key derivation: how long it will take on this machine, the limit on that, and
// running it while an observer is told how far it has come.
#pragma once

#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "base/errors.h"
#include "kdbx/crypto/kdf.h"

namespace kdbx {

using base::ByteView, base::Status;

// Told about one key derivation, on the thread that runs it.
class KdfObserver {
 public:
  virtual ~KdfObserver() = default;
  // Before the derivation: its estimated duration, and whether Advanced will follow.
  virtual void Started(double estimate_seconds, bool reports_progress) = 0;
  // The fraction done so far, from 0 to 1.
  virtual void Advanced(double fraction) = 0;
  // After the derivation, whether it succeeded or not.
  virtual void Finished() = 0;
};

// Sets an observer told of every derivation in the process, before the caller's own; not owned, may
// be null. The test build of the program counts derivations through it; set it before any runs.
void ObserveEveryDerivation(KdfObserver* observer);

// A derivation estimated to take longer is refused before it starts.
inline constexpr double kMaxKdfSeconds = 600;

// Estimated seconds on this machine. A derivation that a deliberately slow speed already puts well
// under the progress line's two seconds is estimated at that speed; any other is scaled from a
// calibration run of a few milliseconds that is made once per process.
double EstimateAesKdfSeconds(uint64_t rounds);
double EstimateArgon2Seconds(const crypto::Argon2Params& params);
// Whether the estimate above needs the calibration run.
bool AesKdfNeedsCalibration(uint64_t rounds);
bool Argon2NeedsCalibration(const crypto::Argon2Params& params);

// The AES round transform (crypto::AesTransform) in chunks, each reported to observer, which may
// be null. A seed of the wrong size fails first with the cipher's error; then an estimate above
// kMaxKdfSeconds is refused with a Kdf error that gives the estimate.
Status RunAesKdf(ByteView seed, std::span<uint8_t, 32> block, uint64_t rounds, KdfObserver* observer);
// crypto::Argon2, refused the same way; observer (may be null) hears only its start and end.
Status RunArgon2(const crypto::Argon2Params& params, std::span<uint8_t> tag, KdfObserver* observer);

}  // namespace kdbx
