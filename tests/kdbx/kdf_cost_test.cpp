// Key derivations refused from their estimate, and what an observer hears of one that runs.
#include "kdbx/kdf_cost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <vector>

namespace kdbx {

using base::Bytes;

namespace {

using ::testing::MatchesRegex;

// Keeps starts and ends apart from progress, so a test can compare the exact order of calls
// without knowing how many progress reports came between. Each start must also bring an estimate
// above zero.
struct Recorder : KdfObserver {
  std::vector<std::string> calls;
  std::vector<double> fractions;
  void Started(double estimate, bool progress) override {
    calls.push_back(std::string("started ") + (progress ? "with" : "without") + " progress");
    EXPECT_GT(estimate, 0);
  }
  void Advanced(double fraction) override { fractions.push_back(fraction); }
  void Finished() override { calls.push_back("finished"); }
};

// Memory is given in KiB. The password stays unset, which is enough for estimates and refusals;
// tests that really derive set it themselves. The variant keeps its default, shown as Argon2d in
// the refusal text below.
crypto::Argon2Params Argon2(uint32_t passes, uint32_t kib, uint32_t lanes, const Bytes& salt) {
  crypto::Argon2Params p;
  p.Passes = passes;
  p.MemoryKiB = kib;
  p.Lanes = lanes;
  p.Salt = salt;
  return p;
}

TEST(KdfCostTest, EstimatesGrowWithTheWork) {
  const Bytes salt(32, 1);
  EXPECT_GT(EstimateAesKdfSeconds(1000), 0);
  EXPECT_DOUBLE_EQ(EstimateAesKdfSeconds(2000000), 2 * EstimateAesKdfSeconds(1000000));
  const double one = EstimateArgon2Seconds(Argon2(1, 1024, 1, salt));
  EXPECT_GT(one, 0);
  // Cost is passes times memory: three times the passes and twice the memory make 6 times the
  // work.
  EXPECT_DOUBLE_EQ(EstimateArgon2Seconds(Argon2(3, 2048, 1, salt)), 6 * one);
}

// Whether an open pays for the calibration run, from the parameters alone.
TEST(KdfCostTest, OnlyDerivationsNearTheProgressLineAreCalibrated) {
  const Bytes salt(32, 1);
  // The shift 64 << 10 is 65536 KiB, or 64 MiB. At that size and 2 lanes, 22 passes stay below the
  // line and 31 cross it. The case with 4096 lanes has 8 << 12, or 32768 KiB, which is 8 KiB per
  // lane, the least Argon2 allows; its small memory alone would not call for calibration, but its
  // lane count does.
  const struct {
    const char* name;
    crypto::Argon2Params argon2;
    bool calibrated;
  } argon2_cases[] = {
      {"KeePassXC's default, 64 MiB in 2 lanes, 22 passes (about 1 s)", Argon2(22, 64 << 10, 2, salt), false},
      {"64 MiB in 2 lanes, 10 passes", Argon2(10, 64 << 10, 2, salt), false},
      {"64 MiB in 2 lanes, 31 passes, bounded just past the line", Argon2(31, 64 << 10, 2, salt), true},
      {"1 MiB in 1 lane, 2 passes", Argon2(2, 1 << 10, 1, salt), false},
      {"1 GiB in 4 lanes, 100 passes", Argon2(100, 1 << 20, 4, salt), true},
      {"cheap but in 4096 lanes", Argon2(1, 8 << 12, 4096, salt), true},
      {"passes without end", Argon2(UINT32_MAX, 1024, 2, salt), true},
  };
  for (const auto& c : argon2_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Argon2NeedsCalibration(c.argon2), c.calibrated);
    if (!c.calibrated) {
      // Skipping the calibration is acceptable only while the uncalibrated estimate stays under
      // two seconds.
      EXPECT_LT(EstimateArgon2Seconds(c.argon2), 2.0);
    }
  }
  // The cases at 19 and 21 million rounds enclose the line, so moving it past either one fails
  // here.
  const struct {
    uint64_t rounds;
    bool calibrated;
  } aes_cases[] = {
      {6000, false},
      {2'000'000, false},
      {19'000'000, false},
      {21'000'000, true},
      {46'153'848, true},  // KeePassXC's 1 s on the machine that wrote it
      {uint64_t{1} << 40, true},
  };
  for (const auto& c : aes_cases) {
    SCOPED_TRACE(c.rounds);
    EXPECT_EQ(AesKdfNeedsCalibration(c.rounds), c.calibrated);
    if (!c.calibrated) {
      EXPECT_LT(EstimateAesKdfSeconds(c.rounds), 2.0);
    }
  }
}

// Refused at once, before anything runs or the observer hears of it.
TEST(KdfCostTest, DerivationsEstimatedAboveTenMinutesAreRefused) {
  const Bytes seed(32, 7), salt(32, 1);
  std::array<uint8_t, 32> block{};
  Recorder recorder;
  auto start = std::chrono::steady_clock::now();
  auto aes = RunAesKdf(seed, block, uint64_t{1} << 40, &recorder);
  ASSERT_FALSE(aes);
  // A refusal for cost falls in the same class of errors as a corrupt file, which callers can ask
  // for without reading the text.
  EXPECT_TRUE(aes.error().IsCorrupt());
  EXPECT_THAT(aes.error().message(),
              MatchesRegex("quarnel: the key derivation \\(AES-KDF, 1099511627776 rounds\\) would take about "
                           "[0-9]+ (min|h|days) on this machine; more than 10 min is refused"));
  // The block is transformed in place, so its unchanged zeros show that no round ran.
  EXPECT_EQ(block, (std::array<uint8_t, 32>{}));

  std::array<uint8_t, 32> tag{};
  auto argon2 = RunArgon2(Argon2(UINT32_MAX, 1024, 2, salt), tag, &recorder);
  ASSERT_FALSE(argon2);
  EXPECT_THAT(argon2.error().message(),
              MatchesRegex("quarnel: the key derivation \\(Argon2d, 4294967295 passes over 1024 KiB in 2 lanes\\) "
                           "would take about [0-9]+ (days|years) on this machine; more than 10 min is refused"));
  // The limit covers both refusals together, including any time spent on measuring the machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(recorder.calls.empty());
  // A seed AES refuses is reported before the cost.
  EXPECT_EQ(RunAesKdf(Bytes(20, 1), block, uint64_t{1} << 40, nullptr).error().message(),
            "crypto/aes: invalid key size 20");
}

// AES-KDF runs in chunks that report real progress and give the key of one uninterrupted run.
TEST(KdfCostTest, AesKdfReportsEachChunk) {
  const Bytes seed(32, 7);
  // This comes to 2,621,443 rounds. The extra 3 leave an uneven remainder, so a loop that ran only
  // whole chunks would give a different key.
  const uint64_t rounds = (uint64_t{5} << 19) + 3;  // two whole chunks and part of a third
  std::array<uint8_t, 32> chunked{}, whole{};
  // Both blocks start from the same input, since each function overwrites its block with the
  // result.
  chunked[0] = whole[0] = 1;
  Recorder recorder;
  ASSERT_TRUE(RunAesKdf(seed, chunked, rounds, &recorder));
  ASSERT_TRUE(crypto::AesTransform(seed, whole, rounds));
  // Each chunk has to continue from the block the previous one left; restarting or losing a round
  // would change the key.
  EXPECT_EQ(chunked, whole);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"started with progress", "finished"}));
  ASSERT_EQ(recorder.fractions.size(), 3u);
  EXPECT_LT(recorder.fractions[0], recorder.fractions[1]);
  EXPECT_DOUBLE_EQ(recorder.fractions.back(), 1.0);
}

// Argon2 runs as one uninterrupted call, so there is no point at which a fraction could be
// reported, and the observer is told so at the start.
TEST(KdfCostTest, Argon2ReportsItsStartAndEndOnly) {
  const Bytes password(32, 3), salt(32, 1);
  crypto::Argon2Params p = Argon2(1, 64, 2, salt);
  p.Password = password;
  std::array<uint8_t, 32> tag{};
  Recorder recorder;
  ASSERT_TRUE(RunArgon2(p, tag, &recorder));
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"started without progress", "finished"}));
  EXPECT_TRUE(recorder.fractions.empty());
  // The end is reported when the derivation fails, too.
  recorder.calls.clear();
  // Argon2 requires at least 8 bytes of salt. Four make the derivation fail after the start was
  // announced, and the end must still follow or an observer would wait for it.
  p.Salt = ByteView(salt).first(4);
  EXPECT_FALSE(RunArgon2(p, tag, &recorder));
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"started without progress", "finished"}));
}

// The process's observer hears every derivation that runs, before the caller's own, and none that
// is refused.
TEST(KdfCostTest, TheProcessObserverHearsEveryDerivation) {
  const Bytes seed(32, 7), password(32, 3), salt(32, 1);
  Recorder everything, caller;
  // The observer is a pointer shared by the whole process. It has to be cleared before this test
  // returns, because the recorder behind it is a local variable.
  ObserveEveryDerivation(&everything);
  std::array<uint8_t, 32> block{};
  EXPECT_TRUE(RunAesKdf(seed, block, 3, &caller));
  EXPECT_TRUE(RunAesKdf(seed, block, 3, nullptr));
  // Refused for its cost, so it must leave no trace in the recorder.
  EXPECT_FALSE(RunAesKdf(seed, block, uint64_t{1} << 40, nullptr));
  crypto::Argon2Params p = Argon2(1, 64, 2, salt);
  p.Password = password;
  EXPECT_TRUE(RunArgon2(p, block, nullptr));
  ObserveEveryDerivation(nullptr);
  // Runs after the observer was removed and therefore must not appear in the lists below.
  EXPECT_TRUE(RunAesKdf(seed, block, 3, nullptr));

  // Three derivations with a start and an end each: two of AES-KDF with progress, then one of
  // Argon2 without.
  EXPECT_EQ(everything.calls, (std::vector<std::string>{"started with progress", "finished", "started with progress",
                                                        "finished", "started without progress", "finished"}));
  // Three rounds fit into one chunk, so each AES-KDF run reports 1.0 once, and Argon2 adds
  // nothing.
  EXPECT_EQ(everything.fractions, (std::vector<double>{1.0, 1.0}));
  // The caller's observer was passed to the first run only and hears just that one.
  EXPECT_EQ(caller.calls, (std::vector<std::string>{"started with progress", "finished"}));
}

}  // namespace
}  // namespace kdbx
