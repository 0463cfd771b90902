// The root: its mapping and the sample tree of a new document.
#include "kdbx/root_data.h"

#include "kdbx/xml_mapping.h"

namespace kdbx {
namespace {

constexpr XmlField<DeletedObjectData> kDeletedObjectFields[] = {
    XmlElementName<&DeletedObjectData::XMLName>("DeletedObject"),
    XmlChild<&DeletedObjectData::UUID>("UUID"),
    XmlChild<&DeletedObjectData::DeletionTime>("DeletionTime"),
};

constexpr XmlField<RootData> kRootFields[] = {
    XmlChild<&RootData::Groups>("Group"),
    XmlPath<&RootData::DeletedObjects>("DeletedObjects", "DeletedObject"),
};

}  // namespace

Status DeletedObjectData::UnmarshalXML(XmlReader& reader) {
  return ReadRecord<DeletedObjectData>(*this, reader, kDeletedObjectFields);
}
Status RootData::UnmarshalXML(XmlReader& reader) {
  return ReadRecord<RootData>(*this, reader, kRootFields);
}

RootData NewRootData(const std::vector<RootDataOption>& options) {
  RootData root;
  Group group = NewGroup();
  group.Name = "NewDatabase";
  Entry entry = NewEntry();
  entry.Values.push_back({"Title", {ToSecure("Sample Entry"), {false}}});
  group.Entries.push_back(std::move(entry));
  root.Groups.push_back(std::move(group));
  for (const auto& option : options) option(root);
  return root;
}

}  // namespace kdbx
