// The Times record: its mapping and its constructor.
#include "kdbx/time_data.h"

#include <array>
#include <cstring>

#include "kdbx/wrappers/time.h"
#include "xml/mapping.h"

namespace kdbx {

using namespace xml;
namespace {

// One Times element being read. A time whose text equals that of an earlier time of the same
// element shares its value, which is immutable, instead of a parse and an allocation of its own:
// the times of an entry that was never edited are one instant written four or five times.
struct TimesReading {
  struct Seen {
    std::array<char, 40> text;
    std::size_t size;
    TimeRef value;
  };
  TimeData& data;
  std::array<Seen, 5> seen{};
  std::size_t count = 0;
};

template <TimeRef TimeData::*M>
Status ReadTime(TimesReading& t, XmlReader& r) {
  std::string_view text;
  if (auto s = r.ReadShortText(text); !s) return s;
  if (text.empty()) return wrappers::SetTime(t.data.*M, text);  // absent; nothing to share
  for (std::size_t i = 0; i < t.count; ++i) {
    const TimesReading::Seen& seen = t.seen[i];
    if (seen.size == text.size() && std::memcmp(seen.text.data(), text.data(), text.size()) == 0) {
      t.data.*M = seen.value;
      return {};
    }
  }
  if (auto s = wrappers::SetTime(t.data.*M, text); !s) return s;
  if (t.count < t.seen.size() && text.size() <= t.seen[0].text.size()) {
    TimesReading::Seen& seen = t.seen[t.count++];
    std::memcpy(seen.text.data(), text.data(), text.size());
    seen.size = text.size();
    seen.value = t.data.*M;
  }
  return {};
}

template <auto M>
Status ReadOther(TimesReading& t, XmlReader& r) {
  return ReadValue(t.data.*M, r);
}

using Field = XmlField<TimesReading>;
constexpr Field kTimeDataFields[] = {
    {Field::Kind::Child, "CreationTime", {}, ReadTime<&TimeData::CreationTime>},
    {Field::Kind::Child, "LastModificationTime", {}, ReadTime<&TimeData::LastModificationTime>},
    {Field::Kind::Child, "LastAccessTime", {}, ReadTime<&TimeData::LastAccessTime>},
    {Field::Kind::Child, "ExpiryTime", {}, ReadTime<&TimeData::ExpiryTime>},
    {Field::Kind::Child, "Expires", {}, ReadOther<&TimeData::Expires>},
    {Field::Kind::Child, "UsageCount", {}, ReadOther<&TimeData::UsageCount>},
    {Field::Kind::Child, "LocationChanged", {}, ReadTime<&TimeData::LocationChanged>},
};

}  // namespace

Status ReadXml(TimeData& record, XmlReader& reader) {
  TimesReading reading{record};
  return ReadRecord<TimesReading>(reading, reader, kTimeDataFields);
}

TimeData NewTimeData(const std::vector<TimeDataOption>& options) {
  TimeData t;
  auto now = std::make_shared<const wrappers::TimeWrapper>(wrappers::Now());
  t.CreationTime = now;
  t.LastModificationTime = now;
  t.LastAccessTime = now;
  t.LocationChanged = now;
  for (const auto& option : options) option(t);
  return t;
}

}  // namespace kdbx
