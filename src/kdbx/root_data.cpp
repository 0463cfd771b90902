// The root: its mapping and the sample tree of a new document.
#include "kdbx/root_data.h"

#include "xml/mapping.h"

namespace kdbx {

using base::ToSecure;

using namespace xml;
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

Status ReadXml(DeletedObjectData& record, XmlReader& reader) {
  return ReadRecord<DeletedObjectData>(record, reader, kDeletedObjectFields);
}
Status ReadXml(RootData& record, XmlReader& reader) {
  return ReadRecord<RootData>(record, reader, kRootFields);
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
