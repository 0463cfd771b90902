// The document's meta data: settings and bookkeeping of the database, and format-3.1 attachments.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "kdbx/binary.h"
#include "kdbx/entry.h"
#include "kdbx/time_data.h"
#include "kdbx/uuid.h"
#include "kdbx/wrappers/bool.h"
#include "xml/fwd.h"

namespace kdbx {

using base::Status;

// Read and held; which values are enciphered is told by each value's own Protected attribute.
struct MemProtection {
  wrappers::BoolWrapper ProtectTitle;
  wrappers::BoolWrapper ProtectUserName;
  wrappers::BoolWrapper ProtectPassword;
  wrappers::BoolWrapper ProtectURL;
  wrappers::BoolWrapper ProtectNotes;
};
Status ReadXml(MemProtection& record, xml::XmlReader& reader);

struct CustomIcon {
  kdbx::UUID UUID;
  std::string Data;  // the image as Base64 text, undecoded
};
Status ReadXml(CustomIcon& record, xml::XmlReader& reader);

struct MetaData {
  std::string Generator;
  TimeRef SettingsChanged;
  std::string HeaderHash;
  std::string DatabaseName;
  TimeRef DatabaseNameChanged;
  std::string DatabaseDescription;
  TimeRef DatabaseDescriptionChanged;
  std::string DefaultUserName;
  TimeRef DefaultUserNameChanged;
  int64_t MaintenanceHistoryDays = 0;
  std::string Color;
  TimeRef MasterKeyChanged;
  int64_t MasterKeyChangeRec = 0;
  int64_t MasterKeyChangeForce = 0;
  MemProtection MemoryProtection;
  std::vector<CustomIcon> CustomIcons;
  wrappers::BoolWrapper RecycleBinEnabled;
  kdbx::UUID RecycleBinUUID;
  TimeRef RecycleBinChanged;
  std::string EntryTemplatesGroup;  // group identifiers kept as the document's text
  TimeRef EntryTemplatesGroupChanged;
  int64_t HistoryMaxItems = 0;
  int64_t HistoryMaxSize = 0;
  std::string LastSelectedGroup;
  std::string LastTopVisibleGroup;
  kdbx::Binaries Binaries;  // format 3.1 only; format 4 keeps attachments in the inner header
  std::vector<kdbx::CustomData> CustomData;

};
Status ReadXml(MetaData& record, xml::XmlReader& reader);

using MetaDataOption = std::function<void(MetaData&)>;
// SettingsChanged and MasterKeyChanged share one value from Now; the history and key-change
// settings get their usual defaults.
MetaData NewMetaData(const std::vector<MetaDataOption>& options = {});

}  // namespace kdbx
