// The meta data: its mapping and its defaults.
#include "kdbx/meta_data.h"

#include "kdbx/wrappers/time.h"
#include "xml/mapping.h"

namespace kdbx {

using namespace xml;
namespace {

constexpr XmlField<MemProtection> kMemProtectionFields[] = {
    XmlChild<&MemProtection::ProtectTitle>("ProtectTitle"),
    XmlChild<&MemProtection::ProtectUserName>("ProtectUserName"),
    XmlChild<&MemProtection::ProtectPassword>("ProtectPassword"),
    XmlChild<&MemProtection::ProtectURL>("ProtectURL"),
    XmlChild<&MemProtection::ProtectNotes>("ProtectNotes"),
};

constexpr XmlField<CustomIcon> kCustomIconFields[] = {
    XmlChild<&CustomIcon::UUID>("UUID"),
    XmlChild<&CustomIcon::Data>("Data"),
};

constexpr XmlField<MetaData> kMetaDataFields[] = {
    XmlChild<&MetaData::Generator>("Generator"),
    XmlChild<&MetaData::SettingsChanged>("SettingsChanged"),
    XmlChild<&MetaData::HeaderHash>("HeaderHash"),
    XmlChild<&MetaData::DatabaseName>("DatabaseName"),
    XmlChild<&MetaData::DatabaseNameChanged>("DatabaseNameChanged"),
    XmlChild<&MetaData::DatabaseDescription>("DatabaseDescription"),
    XmlChild<&MetaData::DatabaseDescriptionChanged>("DatabaseDescriptionChanged"),
    XmlChild<&MetaData::DefaultUserName>("DefaultUserName"),
    XmlChild<&MetaData::DefaultUserNameChanged>("DefaultUserNameChanged"),
    XmlChild<&MetaData::MaintenanceHistoryDays>("MaintenanceHistoryDays"),
    XmlChild<&MetaData::Color>("Color"),
    XmlChild<&MetaData::MasterKeyChanged>("MasterKeyChanged"),
    XmlChild<&MetaData::MasterKeyChangeRec>("MasterKeyChangeRec"),
    XmlChild<&MetaData::MasterKeyChangeForce>("MasterKeyChangeForce"),
    XmlChild<&MetaData::MemoryProtection>("MemoryProtection"),
    XmlPath<&MetaData::CustomIcons>("CustomIcons", "Icon"),
    XmlChild<&MetaData::RecycleBinEnabled>("RecycleBinEnabled"),
    XmlChild<&MetaData::RecycleBinUUID>("RecycleBinUUID"),
    XmlChild<&MetaData::RecycleBinChanged>("RecycleBinChanged"),
    XmlChild<&MetaData::EntryTemplatesGroup>("EntryTemplatesGroup"),
    XmlChild<&MetaData::EntryTemplatesGroupChanged>("EntryTemplatesGroupChanged"),
    XmlChild<&MetaData::HistoryMaxItems>("HistoryMaxItems"),
    XmlChild<&MetaData::HistoryMaxSize>("HistoryMaxSize"),
    XmlChild<&MetaData::LastSelectedGroup>("LastSelectedGroup"),
    XmlChild<&MetaData::LastTopVisibleGroup>("LastTopVisibleGroup"),
    XmlPath<&MetaData::Binaries>("Binaries", "Binary"),
    XmlPath<&MetaData::CustomData>("CustomData", "Item"),
};

}  // namespace

Status ReadXml(MemProtection& record, XmlReader& reader) {
  return ReadRecord<MemProtection>(record, reader, kMemProtectionFields);
}
Status ReadXml(CustomIcon& record, XmlReader& reader) {
  return ReadRecord<CustomIcon>(record, reader, kCustomIconFields);
}
Status ReadXml(MetaData& record, XmlReader& reader) {
  return ReadRecord<MetaData>(record, reader, kMetaDataFields);
}

MetaData NewMetaData(const std::vector<MetaDataOption>& options) {
  MetaData m;
  m.SettingsChanged = std::make_shared<const wrappers::TimeWrapper>(wrappers::Now());
  m.MasterKeyChanged = m.SettingsChanged;
  m.MasterKeyChangeRec = -1;
  m.MasterKeyChangeForce = -1;
  m.MaintenanceHistoryDays = 365;
  m.HistoryMaxItems = 10;
  m.HistoryMaxSize = 6291456;
  for (const auto& option : options) option(m);
  return m;
}

}  // namespace kdbx
