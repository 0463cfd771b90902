// The attachment pool: stored and clear forms of a content, finding and adding, and the mapping.
#include "kdbx/binary.h"

#include <algorithm>

#include "kdbx/base64.h"
#include "kdbx/gzip.h"
#include "xml/mapping.h"

namespace kdbx {

using base::ToSecure, base::WipeMemory;

using namespace xml;
namespace {

constexpr XmlField<Binary> kBinaryFields[] = {
    XmlAttr<&Binary::ID>("ID"),
    XmlAttr<&Binary::Compressed>("Compressed"),
    XmlInnerXML<&Binary::Content>(),
};

constexpr XmlField<BinaryReference> kReferenceFields[] = {
    XmlChild<&BinaryReference::Name>("Key"),
    XmlChild<&BinaryReference::Value>("Value"),
};

constexpr XmlField<BinaryReferenceValue> kReferenceValueFields[] = {
    XmlAttr<&BinaryReferenceValue::ID>("Ref"),
};

}  // namespace

Result<SecureBytes> Binary::GetContentBytes() const {
  // A format-4 record holds the file's own bytes, which may well look like Base64 (a text file
  // of letters and digits) and must not be decoded. Format 3.1 stores Base64; content that does
  // not decode is taken as it stands.
  SecureBytes data;
  if (isKDBX4) {
    data = Content;
  } else if (auto decoded = Base64Decode(AsText(Content))) {
    data = std::move(*decoded);
  } else {
    data = Content;
  }
  // KeePassXC writes an empty attachment as an empty element marked compressed: no gzip stream
  // at all, which reads as the empty content it stands for.
  if (!Compressed.Bool || data.empty()) return data;
  return GunzipAttachment(data);
}

Status Binary::SetContent(ByteView clear) {
  SecureBytes compressed;
  ByteView source = clear;
  if (Compressed.Bool) {
    auto z = GzipSecret(clear);
    if (!z) return Fail(z.error());
    compressed = std::move(*z);
    source = compressed;
  }
  if (isKDBX4) {
    Content.assign(source.begin(), source.end());
    return {};
  }
  std::string text = Base64Encode(source);
  Content = ToSecure(text);
  WipeMemory(text.data(), text.size());
  return {};
}

BinaryReference Binary::CreateReference(std::string name) const {
  BinaryReference ref;
  ref.Name = std::move(name);
  ref.Value.ID = ID;
  return ref;
}

std::string Binary::String() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string flag;
  if (MemoryProtection >= 16) flag += kHex[MemoryProtection >> 4];
  flag += kHex[MemoryProtection & 15];
  return "ID: " + std::to_string(ID) + ", MemoryProtection: " + flag +
         ", Compressed:wrappers.BoolWrapper{Bool:" + (Compressed.Bool ? "true" : "false") + "}, Content:[" +
         std::to_string(Content.size()) + " bytes]";
}

Status ReadXml(Binary& record, XmlReader& reader) {
  return ReadRecord<Binary>(record, reader, kBinaryFields);
}

void WithKDBXv4Binary(Binary& b) {
  b.Compressed.Bool = false;
  b.isKDBX4 = true;
}

void WithKDBXv31Binary(Binary& b) {
  b.Compressed.Bool = true;
  b.isKDBX4 = false;
}

Binary* Binaries::Find(int64_t id) {
  auto it = std::find_if(items.begin(), items.end(), [&](const Binary& b) { return b.ID == id; });
  return it == items.end() ? nullptr : &*it;
}

const Binary* Binaries::Find(int64_t id) const { return const_cast<Binaries*>(this)->Find(id); }

Binary Binaries::Add(ByteView content, const std::vector<BinaryOption>& options) {
  // The stored form is compared, so a format-3.1 pool matches only its Base64 text.
  for (const Binary& b : items) {
    if (std::equal(b.Content.begin(), b.Content.end(), content.begin(), content.end())) return b;
  }
  Binary b;
  b.Compressed.Bool = true;
  for (const auto& option : options) option(b);
  // Wraps like the 64-bit counter it is instead of overflowing.
  b.ID = items.empty() ? 0 : static_cast<int64_t>(static_cast<uint64_t>(items.back().ID) + 1);
  (void)b.SetContent(content);  // on failure the record is kept with empty content
  items.push_back(std::move(b));
  return items.back();
}

std::string BinaryReference::String() const { return "ID: " + std::to_string(Value.ID) + ", File Name: " + Name; }

Status ReadXml(Binaries& record, XmlReader& reader) { return ReadValue(record.items, reader); }

Status ReadXml(BinaryReference& record, XmlReader& reader) {
  return ReadRecord<BinaryReference>(record, reader, kReferenceFields);
}

Status ReadXml(BinaryReferenceValue& record, XmlReader& reader) {
  return ReadRecord<BinaryReferenceValue>(record, reader, kReferenceValueFields);
}

}  // namespace kdbx
