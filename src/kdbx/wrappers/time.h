// The document's time values: an instant, the zone it is shown in, and its two text forms.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "xml/fwd.h"

namespace kdbx::wrappers {

using base::Result, base::Status;

// Whole seconds from 0001-01-01T00:00:00 UTC of the Unix epoch.
inline constexpr int64_t kUnixEpochSeconds = 62135596800;

// A calendar date and time of day in the proleptic Gregorian calendar (year 0 is 1 BC).
struct CivilTime {
  int64_t Year = 1;
  int Month = 1;
  int Day = 1;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
};

// Seconds from 0001-01-01T00:00:00 of a civil time and back. Counted from year 1 so that every
// 64-bit count of the Base64 form has an instant, far beyond the reach of nanoseconds since 1970.
int64_t SecondsFromCivil(const CivilTime& c);
CivilTime CivilFromSeconds(int64_t seconds);

struct Instant {
  int64_t Seconds = 0;       // whole seconds from 0001-01-01T00:00:00 UTC, no leap seconds
  int32_t Nanos = 0;         // 0 to 999999999 past Seconds
  int32_t Offset = 0;        // the zone it is shown in, seconds east of UTC
  std::string Zone = "UTC";  // that zone's abbreviation

  // The same moment, whatever zone each is shown in.
  bool SameInstant(const Instant& other) const { return Seconds == other.Seconds && Nanos == other.Nanos; }
  static Instant UTC(const CivilTime& c, int32_t nanos = 0) { return {SecondsFromCivil(c), nanos, 0, "UTC"}; }
};

struct TimeWrapper {
  bool Formatted = false;  // true: written as RFC 3339, false: as the Base64 count of seconds
  Instant Time;

  // The form Formatted names, fraction of a second dropped; ErrYearOutsideOfRange when the year in
  // UTC lies outside 0 to 9999.
  Result<std::string> MarshalText() const;
  // RFC 3339 first (shown in the zone the text gives), then the Base64 count of seconds (shown in
  // the machine's local zone). On failure the value is unchanged.
  Status UnmarshalText(std::string_view text);
  // "Formatted: true, Time: 2021-01-01 00:00:00 +0000 UTC"
  std::string String() const;
};

using TimeOption = std::function<void(TimeWrapper&)>;

// The current time in UTC with its fraction of a second, formatted form, then the options in order.
TimeWrapper Now(const std::vector<TimeOption>& options = {});

// A time field of a record (absent: no element) from its text: made on the first occurrence, read
// again from later ones. An empty element (kdbxweb writes <MasterKeyChanged/>) is an absent time,
// as every KeePass reader takes it; other text that is no time fails.
Status SetTime(std::shared_ptr<const TimeWrapper>& field, std::string_view text);
Status ReadXml(std::shared_ptr<const TimeWrapper>& field, xml::XmlReader& reader);

}  // namespace kdbx::wrappers
