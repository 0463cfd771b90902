// Groups: the group reader, cloning and the constructor.
#include "kdbx/group.h"

#include "kdbx/entry_lists.h"
#include "xml/mapping.h"

namespace kdbx {

using namespace xml;
namespace {

// The first Entry or Group child decides groupChildOrder; every one is noted in childOrder.
Status ReadChildEntry(Group& g, XmlReader& r) {
  if (g.groupChildOrder == 0) g.groupChildOrder = 1;
  if (auto s = EntryListReader::ReadEntry(r); !s) return s;
  g.childOrder.push_back(ChildKind::Entry);
  return {};
}

Status ReadChildGroup(Group& g, XmlReader& r) {
  if (g.groupChildOrder == 0) g.groupChildOrder = 2;
  Group sub;
  if (auto s = ReadXml(sub, r); !s) return s;
  g.Groups.push_back(std::move(sub));
  g.childOrder.push_back(ChildKind::Group);
  return {};
}

constexpr XmlField<Group> kGroupFields[] = {
    XmlChild<&Group::UUID>("UUID"),
    XmlChild<&Group::Name>("Name"),
    XmlChild<&Group::Notes>("Notes"),
    XmlChild<&Group::IconID>("IconID"),
    XmlChild<&Group::CustomIconUUID>("CustomIconUUID"),
    XmlChild<&Group::Times>("Times"),
    XmlChild<&Group::IsExpanded>("IsExpanded"),
    XmlChild<&Group::DefaultAutoTypeSequence>("DefaultAutoTypeSequence"),
    XmlChild<&Group::EnableAutoType>("EnableAutoType"),
    XmlChild<&Group::EnableSearching>("EnableSearching"),
    XmlChild<&Group::LastTopVisibleEntry>("LastTopVisibleEntry"),
    {XmlField<Group>::Kind::Child, "Entry", {}, ReadChildEntry},
    {XmlField<Group>::Kind::Child, "Group", {}, ReadChildGroup},
};

}  // namespace

// A child not in the table is skipped whole, as KeePass readers skip it: a Name or Entry inside an
// unknown element belongs to no group.
Status ReadXml(Group& record, XmlReader& reader) {
  EntryListReader entries(record.Entries);
  return ReadRecord<Group>(record, reader, kGroupFields);
}

Group Group::Clone() const {
  Group g;
  g.UUID = NewUUID();
  g.Name = Name;
  g.Notes = Notes;
  g.IconID = IconID;
  g.CustomIconUUID = CustomIconUUID;
  g.Times = Times;
  g.IsExpanded = IsExpanded;
  g.DefaultAutoTypeSequence = DefaultAutoTypeSequence;
  g.EnableAutoType = EnableAutoType;
  g.EnableSearching = EnableSearching;
  g.LastTopVisibleEntry = LastTopVisibleEntry;
  g.Entries.reserve(Entries.size());
  for (const Entry& e : Entries) g.Entries.push_back(e.Clone());
  g.Groups.reserve(Groups.size());
  for (const Group& sub : Groups) g.Groups.push_back(sub.Clone());
  g.groupChildOrder = groupChildOrder;
  g.childOrder = childOrder;
  return g;
}

Group NewGroup(const std::vector<GroupOption>& options) {
  Group g;
  g.Times = NewTimeData();
  g.UUID = NewUUID();
  g.EnableAutoType = {true, true};
  g.EnableSearching = {true, true};
  for (const auto& option : options) option(g);
  return g;
}

}  // namespace kdbx
