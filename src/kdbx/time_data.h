// The Times record of a group or an entry.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/errors.h"
#include "kdbx/wrappers/bool.h"
#include "kdbx/wrappers/time.h"
#include "xml/fwd.h"

namespace kdbx {

using base::Status;

// An optional reference to a time value; several fields of one record may share one value.
using TimeRef = std::shared_ptr<const wrappers::TimeWrapper>;

struct TimeData {
  TimeRef CreationTime;
  TimeRef LastModificationTime;
  TimeRef LastAccessTime;
  TimeRef ExpiryTime;
  wrappers::BoolWrapper Expires;
  int64_t UsageCount = 0;
  TimeRef LocationChanged;

};
Status ReadXml(TimeData& record, xml::XmlReader& reader);

using TimeDataOption = std::function<void(TimeData&)>;
// Creation, modification, access and location-change times share one fresh value from Now.
TimeData NewTimeData(const std::vector<TimeDataOption>& options = {});

}  // namespace kdbx
