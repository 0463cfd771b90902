// Entries: named text values, history, auto-type settings, attachment references and custom data.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "kdbx/binary.h"
#include "kdbx/time_data.h"
#include "kdbx/uuid.h"
#include "kdbx/wrappers/bool.h"
#include "xml/fwd.h"

namespace kdbx {

using base::SecureBytes, base::Status;

// The Value element of a String. Content holds clear text once the protected values are unlocked,
// so it lives in a wiping buffer.
struct V {
  SecureBytes Content;
  wrappers::BoolWrapper Protected;
  // Not mapped: keystream bytes that earlier protected Value elements of the same String took
  // before a later one replaced them; the unlock walk passes over as many.
  std::size_t discardedStream = 0;
};
// A later Value element replaces an earlier one, flag and all. Protected counts only for "true"
// or "1" in any case, as KeePass reads it.
Status ReadXml(V& record, xml::XmlReader& reader);

struct ValueData {
  std::string Key;
  V Value;
};
Status ReadXml(ValueData& record, xml::XmlReader& reader);

struct CustomData {
  std::string XMLName;  // "Item"
  std::string Key;
  std::string Value;
};
Status ReadXml(CustomData& record, xml::XmlReader& reader);

struct AutoTypeAssociation {
  std::string Window;
  std::string KeystrokeSequence;
};
Status ReadXml(AutoTypeAssociation& record, xml::XmlReader& reader);

struct AutoTypeData {
  wrappers::BoolWrapper Enabled;
  int64_t DataTransferObfuscation = 0;
  std::string DefaultSequence;
  std::vector<AutoTypeAssociation> Associations;
};
Status ReadXml(AutoTypeData& record, xml::XmlReader& reader);

struct History;

struct Entry {
  kdbx::UUID UUID;
  int64_t IconID = 0;
  kdbx::UUID CustomIconUUID;
  std::string ForegroundColor;
  std::string BackgroundColor;
  std::string OverrideURL;
  std::string Tags;
  TimeData Times;
  std::vector<ValueData> Values;
  AutoTypeData AutoType;
  std::vector<History> Histories;
  std::vector<BinaryReference> Binaries;
  std::vector<kdbx::CustomData> CustomData;

  // First value whose Key equals key byte for byte, or nullptr. Only the entry's own Values.
  const ValueData* Get(std::string_view key) const;
  ValueData* Get(std::string_view key);
  // Its Content, or the empty text.
  std::string_view GetContent(std::string_view key) const;
  // Its position counted from 0, or -1.
  int GetIndex(std::string_view key) const;
  std::string_view GetPassword() const { return GetContent("Password"); }
  std::string_view GetTitle() const { return GetContent("Title"); }
  int GetPasswordIndex() const { return GetIndex("Password"); }

  // A copy with a fresh UUID; history entries are cloned too and get fresh UUIDs of their own.
  Entry Clone() const;
};
Status ReadXml(Entry& record, xml::XmlReader& reader);

// What the protected values of history entries read but not kept (HistoryPassedOver) take from
// the protected-value stream, in the unlock walk's order: keystream bytes, values, and the first
// value (counted from 1 among these, 0 for none) whose text is no valid Base64, with the text
// position of its fault.
struct PassedValues {
  std::size_t bytes = 0;
  std::size_t values = 0;
  std::size_t faultValue = 0;
  std::size_t faultByte = 0;
  // Those of later values appended.
  void Add(const PassedValues& later);
};

struct History {
  std::vector<Entry> Entries;
  // Not mapped: how many of the entry's Values the document gave before this History, so that the
  // unlock walk keeps document order; npos (a history built in memory, or one already unlocked)
  // means after all of them.
  std::size_t valuesBefore = static_cast<std::size_t>(-1);
  // Not mapped: the entries read while history was passed over, which the unlock walk passes over.
  PassedValues passed;
  History Clone() const;
};
Status ReadXml(History& record, xml::XmlReader& reader);

// While one is alive on this thread, every History element is read and checked as ever, entry by
// entry, but its entries are not kept: its record notes only what their protected values take
// from the stream. For a reader that never looks at history, which can be most of a document.
class HistoryPassedOver {
 public:
  HistoryPassedOver();
  ~HistoryPassedOver();
  HistoryPassedOver(const HistoryPassedOver&) = delete;
  HistoryPassedOver& operator=(const HistoryPassedOver&) = delete;

 private:
  bool outer_;
};

using EntryOption = std::function<void(Entry&)>;
Entry NewEntry(const std::vector<EntryOption>& options = {});

}  // namespace kdbx
