// Turning stored protected values into clear text and back, in the order they were written.
#include "kdbx/protected_values.h"

#include <algorithm>

#include "kdbx/base64.h"
#include "kdbx/group.h"

namespace kdbx {

using base::AsBytes, base::ErrorKind, base::Fail, base::ToSecure;

SecureBytes KeystreamStream::Pack(ByteView clear) {
  SecureBytes mixed = keystream_->Apply(clear);
  return base64_ ? ToSecure(Base64Encode(mixed)) : mixed;
}

SecureBytes KeystreamStream::Unpack(std::string_view stored) {
  return base64_ ? keystream_->Apply(Base64DecodePrefix(stored)) : keystream_->Apply(AsBytes(stored));
}

void KeystreamStream::UnpackInPlace(SecureBytes& value) {
  ++values_;
  if (base64_) {
    std::size_t fault;
    value.resize(Base64DecodePrefixInPlace(value, fault));
    if (fault != std::string_view::npos && fault_) {
      fault_ = Fail(ErrorKind::Base64, "protected value " + std::to_string(values_) +
                                           " of the document: illegal base64 data at input byte " +
                                           std::to_string(fault));
    }
  }
  keystream_->ApplyInPlace(value);
}

void StreamManager::UnlockProtectedGroups(std::vector<Group>& groups) {
  for (Group& g : groups) UnlockProtectedGroup(g);
}

// The children are visited in the order the document reader recorded; children it did not record
// (a group built in memory) follow, subgroups first when the first child was a group. Afterwards
// the group holds clear text and no order: a later lock pass writes entries first, and an unlock
// pass after that must read them in the same order.
void StreamManager::UnlockProtectedGroup(Group& group) {
  std::size_t entries = 0;
  std::size_t groups = 0;
  for (ChildKind kind : group.childOrder) {
    if (kind == ChildKind::Entry) {
      if (entries < group.Entries.size()) UnlockProtectedEntry(group.Entries[entries++]);
    } else if (groups < group.Groups.size()) {
      UnlockProtectedGroup(group.Groups[groups++]);
    }
  }
  auto restOfEntries = [&] {
    for (; entries < group.Entries.size(); ++entries) UnlockProtectedEntry(group.Entries[entries]);
  };
  auto restOfGroups = [&] {
    for (; groups < group.Groups.size(); ++groups) UnlockProtectedGroup(group.Groups[groups]);
  };
  if (group.groupChildOrder == 2) {
    restOfGroups();
    restOfEntries();
  } else {
    restOfEntries();
    restOfGroups();
  }
  group.groupChildOrder = 0;
  group.childOrder.clear();
}

void StreamManager::UnlockProtectedEntries(std::vector<Entry>& entries) {
  for (Entry& e : entries) UnlockProtectedEntry(e);
}

// Values and history entries in the order the document gave them (valuesBefore); a history
// built in memory comes after the values. Afterwards the order is gone, as a group's is.
void StreamManager::UnlockProtectedEntry(Entry& entry) {
  std::size_t done = 0;
  auto values_up_to = [&](std::size_t end) {
    for (; done < std::min(end, entry.Values.size()); ++done) {
      V& v = entry.Values[done].Value;
      if (v.discardedStream != 0) Stream_->Discard(v.discardedStream);
      if (v.Protected.Bool) UnpackInPlace(v.Content);
      v.discardedStream = 0;
    }
  };
  for (History& h : entry.Histories) {
    values_up_to(h.valuesBefore);
    UnlockProtectedEntries(h.Entries);
    h.valuesBefore = static_cast<std::size_t>(-1);
  }
  values_up_to(entry.Values.size());
}

void StreamManager::LockProtectedGroups(std::vector<Group>& groups) {
  for (Group& g : groups) LockProtectedGroup(g);
}

void StreamManager::LockProtectedGroup(Group& group) {
  LockProtectedEntries(group.Entries);
  LockProtectedGroups(group.Groups);
}

void StreamManager::LockProtectedEntries(std::vector<Entry>& entries) {
  for (Entry& e : entries) LockProtectedEntry(e);
}

void StreamManager::LockProtectedEntry(Entry& entry) {
  for (ValueData& v : entry.Values) {
    if (v.Value.Protected.Bool) v.Value.Content = Pack(v.Value.Content);
  }
  for (History& h : entry.Histories) LockProtectedEntries(h.Entries);
}

}  // namespace kdbx
