// Time values: both text forms, zones, fractions, the year range, and the display form.
#include "kdbx/wrappers/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

#include "kdbx/base64.h"
#include "kdbx/reader.h"

namespace kdbx::wrappers {

using base::Bytes, base::ErrorKind, base::StoreU64;

namespace {

// Builds the Base64 form of a time: eight bytes of seconds, low byte first, then any extra bytes,
// which let a test check that the reader stops after the eighth.
std::string Base64Seconds(int64_t seconds, Bytes extra = {}) {
  Bytes b(8);
  // The cast keeps the bit pattern of a negative number, so -1 is stored as eight 0xFF bytes.
  StoreU64(b.data(), static_cast<uint64_t>(seconds));
  b.insert(b.end(), extra.begin(), extra.end());
  return Base64Encode(b);
}

// Computed with a function under test, so the table below also compares it with the literal
// 63745056000, by way of the same Base64 text.
const int64_t k2021 = SecondsFromCivil({2021, 1, 1, 0, 0, 0});

TEST(TimeWrapperTest, ReadsBothFormsAndWritesTheFormItCameIn) {
  const struct {
    std::string text;
    bool formatted;
    // For the leap day row: 60 days of 2020 are over by the end of 29 February, which leaves 306
    // of 366 before k2021. Going back 306 * 86400 seconds gives 1 March at midnight, and one
    // second more gives 23:59:59 on the 29th.
    int64_t seconds;  // from 0001-01-01T00:00:00Z
    // Nine digits are kept and further ones are cut, not rounded: .1234567891 gives 123456789.
    int32_t nanos;
    // Seconds east of UTC. -1 marks the Base64 rows, which carry no zone in their text, so their
    // offset is not checked.
    int32_t offset;
    // Formatted output is in UTC and whole seconds, so it can differ from the input: 19:30 at
    // -04:30 is written as midnight of the next day, and .75 is dropped.
    std::string written;
  } cases[] = {
      {"AF2A1w4AAAA=", false, 63745056000, 0, -1, "AF2A1w4AAAA="},
      {"APeRdw4AAAA=", false, kUnixEpochSeconds, 0, -1, "APeRdw4AAAA="},
      {"AAAAAAAAAAA=", false, 0, 0, -1, "AAAAAAAAAAA="},
      {Base64Seconds(k2021, {0xFF, 0xFF}), false, k2021, 0, -1, "AF2A1w4AAAA="},  // only 8 bytes count
      {"2021-01-01T00:00:00Z", true, k2021, 0, 0, "2021-01-01T00:00:00Z"},
      {"2021-01-01T02:00:00+02:00", true, k2021, 0, 7200, "2021-01-01T00:00:00Z"},
      {"2020-12-31T19:30:00-04:30", true, k2021, 0, -16200, "2021-01-01T00:00:00Z"},
      {"2021-01-01T00:00:00.75Z", true, k2021, 750000000, 0, "2021-01-01T00:00:00Z"},
      {"2021-01-01T00:00:59.9Z", true, k2021 + 59, 900000000, 0, "2021-01-01T00:00:59Z"},
      {"2021-01-01T00:00:00.1234567891Z", true, k2021, 123456789, 0, "2021-01-01T00:00:00Z"},
      {"2020-02-29T23:59:59Z", true, k2021 - 306 * 86400 - 1, 0, 0, "2020-02-29T23:59:59Z"},
      {"0001-01-01T00:00:00Z", true, 0, 0, 0, "0001-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59Z", true, SecondsFromCivil({9999, 12, 31, 23, 59, 59}), 0, 0, "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    TimeWrapper t;
    ASSERT_TRUE(t.UnmarshalText(c.text)) << c.text;
    EXPECT_EQ(t.Formatted, c.formatted) << c.text;
    EXPECT_EQ(t.Time.Seconds, c.seconds) << c.text;
    EXPECT_EQ(t.Time.Nanos, c.nanos) << c.text;
    if (c.offset != -1) {
      EXPECT_EQ(t.Time.Offset, c.offset) << c.text;
    }
    auto written = t.MarshalText();
    ASSERT_TRUE(written) << c.text;
    EXPECT_EQ(*written, c.written);
  }
  EXPECT_EQ(CivilFromSeconds(63745056000).Year, 2021);
  EXPECT_EQ(SecondsFromCivil({1970, 1, 1, 0, 0, 0}), kUnixEpochSeconds);
}

// Text that does not read as a date is tried as Base64, so a bad date reports a Base64 error: byte
// 4 is the first hyphen of "2021-". Base64 that decodes to fewer than eight bytes reports the end
// of input instead; "AAAAAAAAAA==" holds seven.
TEST(TimeWrapperTest, FaultsAndTheValueStaysUnchanged) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "EOF"},
      {"AAAA", "unexpected EOF"},
      {"AAAAAAAAAA==", "unexpected EOF"},
      {"2021-13-01T00:00:00Z", "illegal base64 data at input byte 4"},  // month 13 is no date
      {"2021-02-29T00:00:00Z", "illegal base64 data at input byte 4"},
      {"2021-01-01T24:00:00Z", "illegal base64 data at input byte 4"},
      {"2021-01-01 00:00:00Z", "illegal base64 data at input byte 4"},
      {"2021-01-01T00:00:00", "illegal base64 data at input byte 4"},    // no zone
      {"2021-01-01T00:00:00.Z", "illegal base64 data at input byte 4"},  // no fraction digits
      {"2021-01-01T00:00:00+0200", "illegal base64 data at input byte 4"},
      {"2021-01-01T00:00:00Z ", "illegal base64 data at input byte 4"},
  };
  for (const auto& c : cases) {
    // Starts from a value that differs from the default in both the form and the instant, so a
    // failed read that reset either one would show.
    TimeWrapper t{true, Instant::UTC({2000, 6, 15, 12, 0, 0}, 5)};
    const TimeWrapper before = t;
    auto s = t.UnmarshalText(c.text);
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error().message(), c.error) << c.text;
    EXPECT_EQ(t.Formatted, before.Formatted);
    EXPECT_TRUE(t.Time.SameInstant(before.Time)) << c.text;
  }
}

TEST(TimeWrapperTest, YearsOutsideZeroTo9999ReadButDoNotWrite) {
  const int64_t year10000 = SecondsFromCivil({10000, 1, 1, 0, 0, 0});
  // Seconds count from the start of year 1, so times in year 0 are negative and -1 is the last
  // second of that year.
  const int64_t year0 = SecondsFromCivil({0, 6, 1, 0, 0, 0});
  const struct {
    int64_t seconds;
    const char* formatted;  // nullptr: ErrYearOutsideOfRange in both forms
  } cases[] = {
      {year10000, nullptr},
      {year10000 - 1, "9999-12-31T23:59:59Z"},
      {year0, "0000-06-01T00:00:00Z"},
      {SecondsFromCivil({0, 1, 1, 0, 0, 0}), "0000-01-01T00:00:00Z"},
      {SecondsFromCivil({0, 1, 1, 0, 0, 0}) - 1, nullptr},
      {-1, "0000-12-31T23:59:59Z"},
      {std::numeric_limits<int64_t>::max(), nullptr},
      {std::numeric_limits<int64_t>::min(), nullptr},
  };
  for (const auto& c : cases) {
    TimeWrapper t;
    // Reading takes the full 64-bit range, both extremes included; the limit on years applies when
    // the value is written.
    ASSERT_TRUE(t.UnmarshalText(Base64Seconds(c.seconds))) << c.seconds;
    EXPECT_EQ(t.Time.Seconds, c.seconds);
    auto base64 = t.MarshalText();
    // Writes the same instant again in the other form. The year limit holds for both, even though
    // eight bytes could store a year that four digits cannot.
    t.Formatted = true;
    auto formatted = t.MarshalText();
    if (c.formatted == nullptr) {
      ASSERT_FALSE(base64) << c.seconds;
      ASSERT_FALSE(formatted) << c.seconds;
      EXPECT_EQ(formatted.error(), base::Error(ErrorKind::YearOutsideOfRange, "Wrappers.Time.MarshalText: year outside of range [0,9999]"));
    } else {
      ASSERT_TRUE(base64) << c.seconds;
      EXPECT_EQ(*base64, Base64Seconds(c.seconds));
      ASSERT_TRUE(formatted) << c.seconds;
      EXPECT_EQ(*formatted, c.formatted);
    }
    // The display form has no such limit and gives some text for years that MarshalText refuses.
    EXPECT_FALSE(t.String().empty());
  }
}

TEST(TimeWrapperTest, Base64FormCountsDownToTheWholeSecond) {
  TimeWrapper t;
  ASSERT_TRUE(t.UnmarshalText("2021-01-01T00:00:00.75Z"));
  t.Formatted = false;
  EXPECT_EQ(t.MarshalText().value(), "AF2A1w4AAAA=");
  // Half a second before year 1 still lies in the second before it.
  TimeWrapper before_year1{false, {-1, 500000000, 0, "UTC"}};
  // Nanos counts upwards from Seconds, so half a second before year 1 is -1 plus 500000000.
  // Rounding towards zero would give 0, a second too late.
  EXPECT_EQ(before_year1.MarshalText().value(), Base64Seconds(-1));
}

// Sets TZ for the life of the object, for times shown in the machine's zone.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    // Copies the text, because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    // Changing the variable is not enough by itself: tzset makes the C library take up the new
    // zone. The destructor calls it again for the same reason.
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty if TZ was not set at all, which differs from TZ set to an empty text; the destructor
  // removes the variable in the first case and restores it in the second.
  std::optional<std::string> old_;
};

TEST(TimeWrapperTest, StringShowsTheZoneOfTheText) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"2021-01-01T00:00:00Z", "Formatted: true, Time: 2021-01-01 00:00:00 +0000 UTC"},
      {"2021-01-01T02:00:00.5+02:00", "Formatted: true, Time: 2021-01-01 02:00:00.5 +0200 +0200"},
      {"2020-12-31T19:30:00.000000001-04:30", "Formatted: true, Time: 2020-12-31 19:30:00.000000001 -0430 -0430"},
      {"2021-01-01T00:00:00.120Z", "Formatted: true, Time: 2021-01-01 00:00:00.12 +0000 UTC"},
      // The Base64 form is shown in the machine's zone, here two hours east of UTC.
      {"AF2A1w4AAAA=", "Formatted: false, Time: 2021-01-01 02:00:00 +0200 XYZ"},
  };
  // The sign in TZ runs against the usual one: it is what must be added to local time to reach
  // UTC, so XYZ-2 lies two hours east. It is set before any text is read and stays for the whole
  // test.
  ScopedTimeZone zone("XYZ-2");
  for (const auto& c : cases) {
    TimeWrapper t;
    ASSERT_TRUE(t.UnmarshalText(c.text)) << c.text;
    // Zeros at the end of a fraction are dropped (.120 shows as .12), and whole seconds show no
    // point. A numeric zone appears twice, as the offset and again as the zone's name.
    EXPECT_EQ(t.String(), c.shown);
  }
  TimeWrapper huge;
  // TZ is still XYZ-2 here, so the UTC found below is a fallback and not the machine's own zone.
  ASSERT_TRUE(huge.UnmarshalText(Base64Seconds(std::numeric_limits<int64_t>::max())));
  EXPECT_EQ(huge.Time.Zone, "UTC");  // beyond what the C library can place in a zone
}

TEST(TimeWrapperTest, NowIsTheCurrentUTCTimeFormattedThenTheOptions) {
  // The same clock as Now: time() reads a coarse clock that can lag a second behind at its edge.
  auto seconds = [] {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) + kUnixEpochSeconds;
  };
  // Bounds taken on both sides of the call let the test pass when the second turns over in
  // between.
  const int64_t before = seconds();
  std::vector<std::string> calls;
  // Options run in the order given, on a value whose Formatted is already true. The first one
  // records that, and the second one's change to false has to survive into the result.
  TimeWrapper t = Now({[&](TimeWrapper& w) { calls.push_back(w.Formatted ? "formatted" : "base64"); },
                       [&](TimeWrapper& w) {
                         w.Formatted = false;
                         calls.push_back("second");
                       }});
  const int64_t after = seconds();
  EXPECT_GE(t.Time.Seconds, before);
  EXPECT_LE(t.Time.Seconds, after);
  EXPECT_EQ(t.Time.Offset, 0);
  EXPECT_EQ(t.Time.Zone, "UTC");
  EXPECT_FALSE(t.Formatted);
  EXPECT_EQ(calls, (std::vector<std::string>{"formatted", "second"}));
  EXPECT_TRUE(Now().Formatted);
}

}  // namespace
}  // namespace kdbx::wrappers
