// Estimates from a calibration run, the time limit, and derivations that report their progress.
#include "kdbx/kdf_cost.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace kdbx {

using base::Bytes, base::ErrorKind, base::Fail;

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The fastest of three runs: on a busy machine a run of a few milliseconds is often interrupted,
// and an interrupted one would make the estimate many times too long.
template <class Run>
double FastestOfThree(Run run) {
  double best = 1e300;
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    run();
    best = std::min(best, SecondsSince(start));
  }
  return std::max(best, 1e-9);
}

// Rounds of the AES transform per second, over runs of about 2 ms.
double AesRoundsPerSecond() {
  static const double speed = [] {
    const Bytes key(32, 0x36);
    std::array<uint8_t, 32> block{};
    uint64_t rounds = 1 << 12;
    while (rounds < (uint64_t{1} << 30) && FastestOfThree([&] { (void)crypto::AesTransform(key, block, rounds); }) < 0.002) {
      rounds *= 2;
    }
    return static_cast<double>(rounds) / FastestOfThree([&] { (void)crypto::AesTransform(key, block, rounds); });
  }();
  return speed;
}

// Seconds of one Argon2 pass over one KiB in one lane, from runs over 1 MiB. Those stay in the
// cache; over the tens of megabytes and more that files ask for, Argon2 waits on memory and took
// about 4 times as long per KiB (1550 ns against 400 on the machine it was measured on).
double Argon2SecondsPerKiBPass() {
  constexpr double kMemoryBound = 4;
  static const double cost = [] {
    const Bytes password(32, 1), salt(32, 2);
    crypto::Argon2Params p;
    p.Passes = 1;
    p.MemoryKiB = 1024;
    p.Lanes = 1;
    p.Password = password;
    p.Salt = salt;
    std::array<uint8_t, 32> tag{};
    return kMemoryBound * FastestOfThree([&] { (void)crypto::Argon2(p, tag); }) / p.MemoryKiB;
  }();
  return cost;
}

// Seconds each lane adds beyond its memory (its segments' set-up and, up to 64 lanes, a thread of
// its own met at every slice), from runs of 64 lanes at their least memory; files with thousands
// of lanes spend more on that than on memory.
constexpr uint32_t kCalibrationLanes = 64;
double Argon2SecondsPerLane() {
  static const double cost = [] {
    const Bytes password(32, 1), salt(32, 2);
    crypto::Argon2Params p;
    p.Passes = 1;
    p.MemoryKiB = 8 * kCalibrationLanes;
    p.Lanes = kCalibrationLanes;
    p.Password = password;
    p.Salt = salt;
    std::array<uint8_t, 32> tag{};
    return FastestOfThree([&] { (void)crypto::Argon2(p, tag); }) / kCalibrationLanes;
  }();
  return cost;
}

// Slow speeds, about five times below this machine's (bench/kdf_bench: 57 M AES-KDF rounds per
// second; Argon2d at 64 MiB, 2 lanes, 10 passes in 140 ms, 430 ns per KiB and pass in one lane).
constexpr double kSlowAesRoundsPerSecond = 10e6;
constexpr double kSlowArgon2SecondsPerKiBPass = 2000e-9;
// The progress line's threshold: a bound under it, at speeds five times below this machine's,
// leaves no doubt that the line stays hidden, so no calibration is needed to decide it. KeePassXC's
// default (Argon2d over 64 MiB in 2 lanes, about 1 s of passes) is bounded at 1.4 s.
constexpr double kUncalibratedBelowSeconds = 2;

double AesKdfBound(uint64_t rounds) { return static_cast<double>(rounds) / kSlowAesRoundsPerSecond; }

// Lanes beyond the cores run in turn, hence no more parallel than the cores.
double Argon2Parallel(const crypto::Argon2Params& p) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max(1u, std::min(p.Lanes, cores));
}

double Argon2Bound(const crypto::Argon2Params& p) {
  return kSlowArgon2SecondsPerKiBPass * static_cast<double>(p.MemoryKiB) * static_cast<double>(p.Passes) /
         Argon2Parallel(p);
}

std::string Duration(double seconds) {
  const struct {
    double size;
    const char* unit;
  } units[] = {{365.25 * 86400, "years"}, {86400, "days"}, {3600, "h"}, {60, "min"}};
  for (const auto& u : units) {
    if (seconds >= 2 * u.size) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.0f %s", seconds / u.size, u.unit);
      return buf;
    }
  }
  return std::to_string(static_cast<int>(seconds + 0.5)) + " s";
}

Status CheckTime(double estimate, const std::string& what) {
  if (estimate <= kMaxKdfSeconds) return {};
  return Fail(ErrorKind::Kdf, "quarnel: the key derivation (" + what + ") would take about " + Duration(estimate) +
                                  " on this machine; more than " + Duration(kMaxKdfSeconds) + " is refused");
}

KdfObserver* every_derivation = nullptr;

// Reports the start and the progress to the process's observer and the caller's, and the end
// however the derivation ends.
class Reporting {
 public:
  Reporting(KdfObserver* observer, double estimate, bool progress) : observers_{every_derivation, observer} {
    for (KdfObserver* o : observers_) {
      if (o) o->Started(estimate, progress);
    }
  }
  ~Reporting() {
    for (KdfObserver* o : observers_) {
      if (o) o->Finished();
    }
  }
  Reporting(const Reporting&) = delete;
  Reporting& operator=(const Reporting&) = delete;

  void Advanced(double fraction) {
    for (KdfObserver* o : observers_) {
      if (o) o->Advanced(fraction);
    }
  }

 private:
  std::array<KdfObserver*, 2> observers_;
};

}  // namespace

void ObserveEveryDerivation(KdfObserver* observer) { every_derivation = observer; }

bool AesKdfNeedsCalibration(uint64_t rounds) { return AesKdfBound(rounds) > kUncalibratedBelowSeconds; }

// Past the calibration's lanes, the threads' cost is not in the bound.
bool Argon2NeedsCalibration(const crypto::Argon2Params& p) {
  return p.Lanes > kCalibrationLanes || Argon2Bound(p) > kUncalibratedBelowSeconds;
}

double EstimateAesKdfSeconds(uint64_t rounds) {
  if (!AesKdfNeedsCalibration(rounds)) return AesKdfBound(rounds);
  return static_cast<double>(rounds) / AesRoundsPerSecond();
}

double EstimateArgon2Seconds(const crypto::Argon2Params& p) {
  if (!Argon2NeedsCalibration(p)) return Argon2Bound(p);
  const double memory = Argon2SecondsPerKiBPass() * p.MemoryKiB * p.Passes / Argon2Parallel(p);
  // A few dozen threads cost nothing worth calibrating for; each pass adds about a third of a
  // thread's start to its slices' meetings (measured over 1 and 3 passes).
  if (p.Lanes <= kCalibrationLanes) return memory;
  return memory + (p.Lanes - 1) * Argon2SecondsPerLane() * (1 + (p.Passes - 1) / 3.0);
}

Status RunAesKdf(ByteView seed, std::span<uint8_t, 32> block, uint64_t rounds, KdfObserver* observer) {
  if (auto ok = crypto::AesTransform(seed, block, 0); !ok) return ok;
  const double estimate = EstimateAesKdfSeconds(rounds);
  if (auto ok = CheckTime(estimate, "AES-KDF, " + std::to_string(rounds) + " rounds"); !ok) return ok;
  Reporting reporting(observer, estimate, true);
  // Rounds are independent of where a call ends, so chunks give the same result as one call.
  constexpr uint64_t kChunk = uint64_t{1} << 20;
  for (uint64_t done = 0; done < rounds;) {
    const uint64_t n = std::min(kChunk, rounds - done);
    if (auto ok = crypto::AesTransform(seed, block, n); !ok) return ok;
    done += n;
    reporting.Advanced(static_cast<double>(done) / static_cast<double>(rounds));
  }
  return {};
}

Status RunArgon2(const crypto::Argon2Params& p, std::span<uint8_t> tag, KdfObserver* observer) {
  const double estimate = EstimateArgon2Seconds(p);
  const std::string what = std::string(p.Type == crypto::Argon2Type::ID ? "Argon2id" : "Argon2d") + ", " +
                           std::to_string(p.Passes) + " passes over " + std::to_string(p.MemoryKiB) + " KiB in " +
                           std::to_string(p.Lanes) + (p.Lanes == 1 ? " lane" : " lanes");
  if (auto ok = CheckTime(estimate, what); !ok) return ok;
  Reporting reporting(observer, estimate, false);
  return crypto::Argon2(p, tag);
}

}  // namespace kdbx
