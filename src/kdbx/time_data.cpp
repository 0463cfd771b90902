// The Times record: its mapping and its constructor.
#include "kdbx/time_data.h"

#include "kdbx/wrappers/time.h"
#include "kdbx/xml_mapping.h"

namespace kdbx {
namespace {

constexpr XmlField<TimeData> kTimeDataFields[] = {
    XmlChild<&TimeData::CreationTime>("CreationTime"),
    XmlChild<&TimeData::LastModificationTime>("LastModificationTime"),
    XmlChild<&TimeData::LastAccessTime>("LastAccessTime"),
    XmlChild<&TimeData::ExpiryTime>("ExpiryTime"),
    XmlChild<&TimeData::Expires>("Expires"),
    XmlChild<&TimeData::UsageCount>("UsageCount"),
    XmlChild<&TimeData::LocationChanged>("LocationChanged"),
};

}  // namespace

Status TimeData::UnmarshalXML(XmlReader& reader) {
  return ReadRecord<TimeData>(*this, reader, kTimeDataFields);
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
