// The document's root: the tree of groups and the list of deleted objects.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "kdbx/group.h"
#include "kdbx/time_data.h"
#include "kdbx/uuid.h"
#include "xml/fwd.h"

namespace kdbx {

using base::Status;

struct DeletedObjectData {
  std::string XMLName;  // "DeletedObject"
  kdbx::UUID UUID;
  TimeRef DeletionTime;
};
Status ReadXml(DeletedObjectData& record, xml::XmlReader& reader);

struct RootData {
  std::vector<Group> Groups;  // each read by the group reader
  std::vector<DeletedObjectData> DeletedObjects;
};
Status ReadXml(RootData& record, xml::XmlReader& reader);

using RootDataOption = std::function<void(RootData&)>;
// One group "NewDatabase" holding one entry titled "Sample Entry", then the options in order.
RootData NewRootData(const std::vector<RootDataOption>& options = {});

}  // namespace kdbx
