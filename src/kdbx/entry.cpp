// Entries: their mapping, the value lookups, cloning and the constructor.
#include "kdbx/entry.h"

#include <algorithm>
#include <utility>

#include "kdbx/base64.h"
#include "kdbx/entry_lists.h"
#include "kdbx/protected_values.h"
#include "xml/mapping.h"

// Title, UserName, Password, URL and Notes.
template <>
constexpr std::size_t xml::kUsualLength<kdbx::ValueData> = 5;

namespace kdbx {

using namespace xml;

namespace {

// The words a KeePass reader takes as protecting a value; the document's booleans read more.
bool IsProtectedWord(std::string_view text) {
  if (text == "1") return true;
  if (text.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    if ((text[i] | 0x20) != "true"[i]) return false;
  }
  return true;
}

constexpr XmlField<V> kVFields[] = {
    XmlCharData<&V::Content>(),
    {XmlField<V>::Kind::Attribute, "Protected", {}, nullptr,
     [](V& v, std::string_view text) -> Status {
       v.Protected.Bool = IsProtectedWord(text);
       return {};
     }},
};

constexpr XmlField<ValueData> kValueDataFields[] = {
    XmlChild<&ValueData::Key>("Key"),
    XmlChild<&ValueData::Value>("Value"),
};

constexpr XmlField<CustomData> kCustomDataFields[] = {
    XmlElementName<&CustomData::XMLName>("Item"),
    XmlChild<&CustomData::Key>("Key"),
    XmlChild<&CustomData::Value>("Value"),
};

constexpr XmlField<AutoTypeAssociation> kAssociationFields[] = {
    XmlChild<&AutoTypeAssociation::Window>("Window"),
    XmlChild<&AutoTypeAssociation::KeystrokeSequence>("KeystrokeSequence"),
};

constexpr XmlField<AutoTypeData> kAutoTypeFields[] = {
    XmlChild<&AutoTypeData::Enabled>("Enabled"),
    XmlChild<&AutoTypeData::DataTransferObfuscation>("DataTransferObfuscation"),
    XmlChild<&AutoTypeData::DefaultSequence>("DefaultSequence"),
    XmlChild<&AutoTypeData::Associations>("Association"),
};

constexpr XmlField<History> kHistoryFields[] = {
    {XmlField<History>::Kind::Child, "Entry", {},
     [](History&, XmlReader& r) { return EntryListReader::ReadEntry(r); }},
};

thread_local bool history_passed_over = false;

// One history entry, read into a record of its own that is dropped (and wiped) once tallied.
Status ReadPassedEntry(History& h, XmlReader& r) {
  Entry e;
  if (auto s = ReadXml(e, r); !s) return s;
  h.passed.Add(TallyProtectedEntry(e));
  return {};
}

constexpr XmlField<History> kPassedHistoryFields[] = {
    {XmlField<History>::Kind::Child, "Entry", {}, ReadPassedEntry},
};

// A History notes how many of the entry's values came before it.
Status ReadHistory(Entry& e, XmlReader& r) {
  if (auto s = ReadValue(e.Histories, r); !s) return s;
  e.Histories.back().valuesBefore = e.Values.size();
  return {};
}

constexpr XmlField<Entry> kEntryFields[] = {
    XmlChild<&Entry::UUID>("UUID"),
    XmlChild<&Entry::IconID>("IconID"),
    XmlChild<&Entry::CustomIconUUID>("CustomIconUUID"),
    XmlChild<&Entry::ForegroundColor>("ForegroundColor"),
    XmlChild<&Entry::BackgroundColor>("BackgroundColor"),
    XmlChild<&Entry::OverrideURL>("OverrideURL"),
    XmlChild<&Entry::Tags>("Tags"),
    XmlChild<&Entry::Times>("Times"),
    XmlChild<&Entry::Values>("String"),
    XmlChild<&Entry::AutoType>("AutoType"),
    {XmlField<Entry>::Kind::Child, "History", {}, ReadHistory},
    XmlChild<&Entry::Binaries>("Binary"),
    XmlPath<&Entry::CustomData>("CustomData", "Item"),
};

}  // namespace

Status ReadXml(V& record, XmlReader& reader) {
  // A reader that deciphers while it reads has taken the keystream for the replaced value too.
  if (record.Protected.Bool) record.discardedStream += Base64DecodePrefix(AsText(record.Content)).size();
  record.Protected.Bool = false;
  return ReadRecord<V>(record, reader, kVFields);
}
Status ReadXml(ValueData& record, XmlReader& reader) {
  return ReadRecord<ValueData>(record, reader, kValueDataFields);
}
Status ReadXml(CustomData& record, XmlReader& reader) {
  return ReadRecord<CustomData>(record, reader, kCustomDataFields);
}
Status ReadXml(AutoTypeAssociation& record, XmlReader& reader) {
  return ReadRecord<AutoTypeAssociation>(record, reader, kAssociationFields);
}
Status ReadXml(AutoTypeData& record, XmlReader& reader) {
  return ReadRecord<AutoTypeData>(record, reader, kAutoTypeFields);
}
Status ReadXml(History& record, XmlReader& reader) {
  if (history_passed_over) return ReadRecord<History>(record, reader, kPassedHistoryFields);
  EntryListReader entries(record.Entries);
  return ReadRecord<History>(record, reader, kHistoryFields);
}
Status ReadXml(Entry& record, XmlReader& reader) {
  return ReadRecord<Entry>(record, reader, kEntryFields);
}

void PassedValues::Add(const PassedValues& later) {
  if (faultValue == 0 && later.faultValue != 0) {
    faultValue = values + later.faultValue;
    faultByte = later.faultByte;
  }
  bytes += later.bytes;
  values += later.values;
}

HistoryPassedOver::HistoryPassedOver() : outer_(history_passed_over) { history_passed_over = true; }
HistoryPassedOver::~HistoryPassedOver() { history_passed_over = outer_; }

const ValueData* Entry::Get(std::string_view key) const {
  auto it = std::find_if(Values.begin(), Values.end(), [&](const ValueData& v) { return v.Key == key; });
  return it == Values.end() ? nullptr : &*it;
}

ValueData* Entry::Get(std::string_view key) { return const_cast<ValueData*>(std::as_const(*this).Get(key)); }

std::string_view Entry::GetContent(std::string_view key) const {
  const ValueData* v = Get(key);
  return v == nullptr ? std::string_view() : AsText(v->Value.Content);
}

int Entry::GetIndex(std::string_view key) const {
  const ValueData* v = Get(key);
  return v == nullptr ? -1 : static_cast<int>(v - Values.data());
}

Entry Entry::Clone() const {
  Entry e = *this;
  e.UUID = NewUUID();
  for (std::size_t i = 0; i < Histories.size(); ++i) e.Histories[i] = Histories[i].Clone();
  return e;
}

History History::Clone() const {
  History h;
  h.Entries.reserve(Entries.size());
  for (const Entry& e : Entries) h.Entries.push_back(e.Clone());
  return h;
}

Entry NewEntry(const std::vector<EntryOption>& options) {
  Entry e;
  e.Times = NewTimeData();
  e.UUID = NewUUID();
  for (const auto& option : options) option(e);
  return e;
}

}  // namespace kdbx
