// Entries: their mapping, the value lookups, cloning and the constructor.
#include "kdbx/entry.h"

#include <algorithm>
#include <utility>

#include "kdbx/base64.h"
#include "kdbx/xml_mapping.h"

namespace kdbx {

// Title, UserName, Password, URL and Notes.
template <>
constexpr std::size_t kUsualLength<ValueData> = 5;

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
    XmlChild<&History::Entries>("Entry"),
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

Status V::UnmarshalXML(XmlReader& reader) {
  // A reader that deciphers while it reads has taken the keystream for the replaced value too.
  if (Protected.Bool) discardedStream += Base64DecodePrefix(AsText(Content)).size();
  Protected.Bool = false;
  return ReadRecord<V>(*this, reader, kVFields);
}
Status ValueData::UnmarshalXML(XmlReader& reader) {
  return ReadRecord<ValueData>(*this, reader, kValueDataFields);
}
Status CustomData::UnmarshalXML(XmlReader& reader) {
  return ReadRecord<CustomData>(*this, reader, kCustomDataFields);
}
Status AutoTypeAssociation::UnmarshalXML(XmlReader& reader) {
  return ReadRecord<AutoTypeAssociation>(*this, reader, kAssociationFields);
}
Status AutoTypeData::UnmarshalXML(XmlReader& reader) {
  return ReadRecord<AutoTypeData>(*this, reader, kAutoTypeFields);
}
Status History::UnmarshalXML(XmlReader& reader) {
  return ReadRecord<History>(*this, reader, kHistoryFields);
}
Status Entry::UnmarshalXML(XmlReader& reader) {
  return ReadRecord<Entry>(*this, reader, kEntryFields);
}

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
