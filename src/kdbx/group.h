// Groups: the tree that holds entries and further groups.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kdbx/entry.h"
#include "kdbx/time_data.h"
#include "kdbx/uuid.h"
#include "kdbx/wrappers/bool.h"
#include "xml/fwd.h"

namespace kdbx {

// Which kind of child came where in the group's element, so protected values can be unlocked in
// exact document order.
enum class ChildKind : uint8_t { Entry, Group };

struct Group {
  kdbx::UUID UUID;
  std::string Name;
  std::string Notes;
  int64_t IconID = 0;
  kdbx::UUID CustomIconUUID;
  TimeData Times;
  wrappers::BoolWrapper IsExpanded;
  std::string DefaultAutoTypeSequence;
  wrappers::NullableBoolWrapper EnableAutoType;
  wrappers::NullableBoolWrapper EnableSearching;
  std::string LastTopVisibleEntry;
  std::vector<Entry> Entries;
  std::vector<Group> Groups;

  // 0: no Entry or Group child yet (or already walked), 1: the first was an Entry, 2: a Group.
  uint8_t groupChildOrder = 0;
  // The kind of every Entry and Group child in document order, recorded while reading (empty for
  // a group that was built, not read).
  std::vector<ChildKind> childOrder;

  // A copy with a fresh UUID whose entries and subgroups are cloned recursively.
  Group Clone() const;

};
// The group reader. A child not in the group's table is skipped whole, with whatever it holds.
Status ReadXml(Group& record, xml::XmlReader& reader);

using GroupOption = std::function<void(Group&)>;
Group NewGroup(const std::vector<GroupOption>& options = {});

}  // namespace kdbx
