// Time values: calendar arithmetic, RFC 3339 and Base64 text forms, and the display form.
//
// The calendar is hand-written because std::chrono's years end at 32767, and a Base64 count of
// seconds reaches about 292 billion years.
#include "kdbx/wrappers/time.h"

#include <time.h>

#include <cstdio>

#include "kdbx/base64.h"
#include "kdbx/reader.h"
#include "xml/reader.h"

namespace kdbx::wrappers {

using base::ErrEOF, base::ErrUnexpectedEOF, base::ErrYearOutsideOfRange, base::Fail, base::LoadU64,
      base::StoreU64;

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Rounds toward negative infinity, where plain division rounds toward zero: FloorDiv(-1, 400) is
// -1, not 0. The era arithmetic relies on this for dates before its starting point, since the
// remainder within an era must never be negative.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must already be 1 to 12, as it indexes the table.
int DaysInMonth(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days from 0001-01-01, counting in 400-year eras from 0000-03-01 so leap days fall at era ends.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // January and February count as the last months of the previous year: 2021-01-15 is computed in
  // year 2020.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  // Day of the year counted from March 1, which is 0. The term (153 * k + 2) / 5 gives the days
  // before the k-th month after March; for January k is 10, so January 1 is day 306.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 years, and 306 the distance from 0000-03-01 to 0001-01-01,
  // which therefore becomes day 0.
  return era * 146097 + doe - 306;
}

// The inverse of DaysFromCivil, going through the same eras and years that start in March.
void CivilFromDays(int64_t days, int64_t& y, int& m, int& d) {
  const int64_t z = days + 306;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. The last term matters only on the final day of
  // an era: for doe 146096 the dividend is 146096 - 100 + 4 - 1 = 145999, giving year 399 instead
  // of 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

// Reads exactly n decimal digits at text[pos].
bool Digits(std::string_view text, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > text.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

// The whole text as an RFC 3339 date-time: YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm).
bool ParseRFC3339(std::string_view t, Instant& out) {
  int year, month, day, hour, minute, second;
  // The length test must come before the first fixed index; Digits checks its own bounds, so it
  // may run earlier.
  if (!Digits(t, 0, 4, year) || t.size() < 19 || t[4] != '-' || !Digits(t, 5, 2, month) || t[7] != '-' ||
      !Digits(t, 8, 2, day) || t[10] != 'T' || !Digits(t, 11, 2, hour) || t[13] != ':' || !Digits(t, 14, 2, minute) ||
      t[16] != ':' || !Digits(t, 17, 2, second)) {
    return false;
  }
  // The month is tested before DaysInMonth uses it. A leap second written as 60 is refused.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 59) {
    return false;
  }
  std::size_t pos = 19;
  int32_t nanos = 0;
  if (pos < t.size() && t[pos] == '.') {
    std::size_t start = ++pos;
    // The weight of the next digit: ".5" gives 500000000. After nine digits it reaches 0, so later
    // ones add nothing.
    int32_t scale = 100000000;
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
      nanos += (t[pos] - '0') * scale;  // digits past nanoseconds are dropped
      scale /= 10;
      ++pos;
    }
    if (pos == start) return false;
  }
  if (pos >= t.size()) return false;
  int32_t offset = 0;
  std::string zone = "UTC";
  if (t[pos] == 'Z') {
    ++pos;
  } else if (t[pos] == '+' || t[pos] == '-') {
    int hh, mm;
    if (!Digits(t, pos + 1, 2, hh) || pos + 3 >= t.size() || t[pos + 3] != ':' || !Digits(t, pos + 4, 2, mm) ||
        hh > 23 || mm > 59) {
      return false;
    }
    offset = (hh * 3600 + mm * 60) * (t[pos] == '-' ? -1 : 1);
    // A zone known only by its offset is shown by it, as "+0200".
    zone = std::string(1, t[pos]) + std::string(t.substr(pos + 1, 2)) + std::string(t.substr(pos + 4, 2));
    pos += 6;
  } else {
    return false;
  }
  if (pos != t.size()) return false;
  // The text states local time, so the offset is subtracted to reach UTC: 02:00:00+02:00 becomes
  // 00:00:00. The result is filled in only here, so UnmarshalText can go on using its untouched
  // Instant after a failed parse.
  out.Seconds = SecondsFromCivil({year, month, day, hour, minute, second}) - offset;
  out.Nanos = nanos;
  out.Offset = offset;
  out.Zone = std::move(zone);
  return true;
}

// The machine's local zone at an instant; UTC where the C library cannot say.
void LocalZone(int64_t seconds, int32_t& offset, std::string& zone) {
  offset = 0;
  zone = "UTC";
  int64_t unix_seconds;
  // Counts near the negative end of the range have no Unix equivalent in 64 bits; they keep the
  // UTC defaults set above.
  if (__builtin_sub_overflow(seconds, kUnixEpochSeconds, &unix_seconds)) return;
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm;
  if (localtime_r(&t, &tm) == nullptr) return;
  offset = static_cast<int32_t>(tm.tm_gmtoff);
  if (tm.tm_zone != nullptr) zone = tm.tm_zone;
}

std::string Format(const char* fmt, auto... args) {
  char buf[96];
  // snprintf returns the length the full text needs, not what was stored, so a format used here
  // must fit in 95 characters. The date line of String, the longest, stays below 60.
  int n = std::snprintf(buf, sizeof buf, fmt, args...);
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace

// Does not check or normalize the fields. 1970-01-01 is day 719162, which times 86400 gives
// kUnixEpochSeconds.
int64_t SecondsFromCivil(const CivilTime& c) {
  return DaysFromCivil(c.Year, c.Month, c.Day) * kSecondsPerDay + c.Hour * 3600 + c.Minute * 60 + c.Second;
}

CivilTime CivilFromSeconds(int64_t seconds) {
  CivilTime c;
  // Truncating division and a correction, so that not even the most negative count overflows.
  int64_t days = seconds / kSecondsPerDay;
  int64_t rest = seconds % kSecondsPerDay;
  // A count of -1 leaves days 0 and rest -1, corrected to day -1 and 86399: 0000-12-31 23:59:59.
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  CivilFromDays(days, c.Year, c.Month, c.Day);
  c.Hour = static_cast<int>(rest / 3600);
  c.Minute = static_cast<int>(rest / 60 % 60);
  c.Second = static_cast<int>(rest % 60);
  return c;
}

Result<std::string> TimeWrapper::MarshalText() const {
  const CivilTime c = CivilFromSeconds(Time.Seconds);
  // Applies to the Base64 form too, although that could hold any count.
  if (c.Year < 0 || c.Year > 9999) return Fail(ErrYearOutsideOfRange());
  if (Formatted) {
    // Written in UTC whatever Offset says, so a time read with "+02:00" comes out as the same
    // instant ending in "Z".
    return Format("%04lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(c.Year), c.Month, c.Day, c.Hour, c.Minute,
                  c.Second);
  }
  uint8_t le[8];
  StoreU64(le, static_cast<uint64_t>(Time.Seconds));
  return Base64Encode(le);
}

Status TimeWrapper::UnmarshalText(std::string_view text) {
  Instant parsed;
  if (ParseRFC3339(text, parsed)) {
    Time = std::move(parsed);
    Formatted = true;
    return {};
  }
  // The usual 12 characters decode on the stack; anything else takes the general decoder.
  uint8_t fixed[12];
  std::size_t n = 0;
  // Bytes after the eighth are ignored. A failed or too short decode is repeated below, where the
  // cause is told apart: bad Base64, no bytes at all, or one to seven bytes.
  if (Base64DecodeInto(text, fixed, n) && n >= 8) {
    parsed.Seconds = static_cast<int64_t>(LoadU64(ByteView(fixed, 8)));
  } else {
    auto decoded = Base64Decode(text);
    if (!decoded) return Fail(decoded.error());
    if (decoded->empty()) return Fail(ErrEOF());
    if (decoded->size() < 8) return Fail(ErrUnexpectedEOF());
    parsed.Seconds = static_cast<int64_t>(LoadU64(*decoded));
  }
  // The count carries no zone, so the local one valid at that instant is looked up.
  LocalZone(parsed.Seconds, parsed.Offset, parsed.Zone);
  Time = std::move(parsed);
  Formatted = false;
  return {};
}

std::string TimeWrapper::String() const {
  int64_t shown;
  int32_t offset = Time.Offset;
  // Near the ends of the 64-bit range the shift to local time can overflow; the time is then shown
  // unshifted with offset +0000.
  if (__builtin_add_overflow(Time.Seconds, static_cast<int64_t>(offset), &shown)) {
    shown = Time.Seconds;
    offset = 0;
  }
  const CivilTime c = CivilFromSeconds(shown);
  // The sign is printed apart because a minus would use up one of the four padded places: year -5
  // shows as "-0005".
  const char* sign = c.Year < 0 ? "-" : "";
  std::string out =
      Format("Formatted: %s, Time: %s%04lld-%02d-%02d %02d:%02d:%02d", Formatted ? "true" : "false", sign,
             static_cast<long long>(c.Year < 0 ? -c.Year : c.Year), c.Month, c.Day, c.Hour, c.Minute, c.Second);
  // With a nonzero fraction the trimming loop is sure to stop at a digit: 500000000 shows as ".5".
  if (Time.Nanos != 0) {
    std::string frac = Format(".%09d", Time.Nanos);
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  // Hours and minutes are split from the absolute value, so that only the leading sign is
  // negative: -5400 shows as "-0130".
  const int32_t abs_offset = offset < 0 ? -offset : offset;
  out += Format(" %c%02d%02d ", offset < 0 ? '-' : '+', abs_offset / 3600, abs_offset / 60 % 60);
  out += Time.Zone;
  return out;
}

TimeWrapper Now(const std::vector<TimeOption>& options) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  TimeWrapper t;
  t.Formatted = true;
  t.Time = {static_cast<int64_t>(ts.tv_sec) + kUnixEpochSeconds, static_cast<int32_t>(ts.tv_nsec), 0, "UTC"};
  // Options run last and can override anything set above, including the form.
  for (const auto& option : options) option(t);
  return t;
}

Status SetTime(std::shared_ptr<const TimeWrapper>& field, std::string_view text) {
  if (text.empty()) {
    field.reset();
    return {};
  }
  // Works on a copy, as the pointed-to value is const and may be shared with other holders, who
  // keep the old time.
  auto t = field ? std::make_shared<TimeWrapper>(*field) : std::make_shared<TimeWrapper>();
  auto status = t->UnmarshalText(text);
  // Stored even when parsing failed: the field then holds a copy of its earlier value or, on a
  // first occurrence, a default time. Callers must go by the status.
  field = std::move(t);
  return status;
}

// The view may point into the reader's scratch buffer, so it is parsed at once and not kept. An
// element without text gives an empty view, which clears the field.
Status ReadXml(std::shared_ptr<const TimeWrapper>& field, xml::XmlReader& reader) {
  std::string_view text;
  if (auto s = reader.ReadShortText(text); !s) return s;
  return SetTime(field, text);
}

}  // namespace kdbx::wrappers
