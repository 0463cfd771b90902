// Turning stored protected values into clear text and back, in the order they were written.
#include "kdbx/protected_values.h"

#include <string.h>

#include <algorithm>

#include "kdbx/base64.h"
#include "kdbx/entry.h"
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

void Stream::PassOver(const PassedValues& values) { Discard(values.bytes); }

namespace {

Status Base64Fault(std::size_t value, std::size_t byte) {
  return Fail(ErrorKind::Base64, "protected value " + std::to_string(value) +
                                     " of the document: illegal base64 data at input byte " + std::to_string(byte));
}

}  // namespace

void KeystreamStream::UnpackInPlace(SecureBytes& value) {
  ++values_;
  if (base64_) {
    std::size_t fault;
    value.resize(Base64DecodePrefixInPlace(value, fault));
    if (fault != std::string_view::npos && fault_) fault_ = Base64Fault(values_, fault);
  }
  keystream_->ApplyInPlace(value);
}

void KeystreamStream::Discard(std::size_t n) {
  uint8_t block[1024];
  while (n > 0) {
    const std::size_t step = std::min(n, sizeof block);
    memset(block, 0, step);
    keystream_->ApplyInPlace(std::span<uint8_t>(block, step));
    n -= step;
  }
  explicit_bzero(block, sizeof block);  // it held keystream
}

// Stored without Base64 (stream ID 0) the texts had no fault, and the keystream is all zeros.
void KeystreamStream::PassOver(const PassedValues& values) {
  if (base64_) {
    if (values.faultValue != 0 && fault_) fault_ = Base64Fault(values_ + values.faultValue, values.faultByte);
    Discard(values.bytes);
  }
  values_ += values.values;
}

namespace {

// The protected values that a walk meets, counted as a Base64 keystream stream would take them.
class TallyStream final : public Stream {
 public:
  explicit TallyStream(PassedValues& tally) : tally_(tally) {}
  SecureBytes Pack(ByteView) override { return {}; }
  SecureBytes Unpack(std::string_view) override { return {}; }
  void UnpackInPlace(SecureBytes& value) override {
    ++tally_.values;
    std::size_t fault;
    tally_.bytes += Base64DecodePrefixInPlace(value, fault);
    if (fault != std::string_view::npos && tally_.faultValue == 0) {
      tally_.faultValue = tally_.values;
      tally_.faultByte = fault;
    }
  }
  void Discard(std::size_t n) override { tally_.bytes += n; }
  void PassOver(const PassedValues& values) override { tally_.Add(values); }

 private:
  PassedValues& tally_;
};

}  // namespace

PassedValues TallyProtectedEntry(Entry& entry) {
  PassedValues tally;
  StreamManager(std::make_unique<TallyStream>(tally)).UnlockProtectedEntry(entry);
  return tally;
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
    Stream_->PassOver(h.passed);
    h.passed = {};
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
