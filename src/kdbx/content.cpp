// The inner header of format 4, the document record, and reading the XML document.
#include "kdbx/content.h"

#include "xml/mapping.h"

namespace kdbx {

using base::AsText, base::ErrUnknownInnerHeaderID, base::ErrorKind, base::Fail, base::LoadU32,
      base::ToSecure;

using namespace xml;
namespace {

constexpr XmlField<DBContent> kContentFields[] = {
    XmlElementName<&DBContent::XMLName>("KeePassFile"),
    XmlChild<&DBContent::Meta>("Meta"),
    XmlChild<&DBContent::Root>("Root"),
};

enum InnerFieldType : uint8_t { kEnd = 0, kStreamID = 1, kStreamKey = 2, kBinary = 3 };

}  // namespace

Status InnerHeader::readFrom(ByteReader& r) {
  int64_t attachments = 0;
  while (true) {
    auto type = r.U8();
    if (!type) return Fail(type.error());
    auto length = r.I32();
    if (!length) return Fail(length.error());
    if (*length < 0) {
      return Fail(ErrorKind::Format, "quarnel: inner header field of type " + std::to_string(*type) +
                                         " has negative length " + std::to_string(*length));
    }
    auto data = r.Read(static_cast<std::size_t>(*length));
    if (!data) return Fail(data.error());
    switch (*type) {
      case kEnd:
        return {};
      case kStreamID:
        if (data->size() < 4) {
          return Fail(ErrorKind::Format, "quarnel: inner header stream algorithm field has " +
                                             std::to_string(data->size()) + " bytes, needs 4");
        }
        InnerRandomStreamID = LoadU32(*data);
        break;
      case kStreamKey:
        InnerRandomStreamKey = ToSecure(*data);
        break;
      case kBinary: {
        Binary b;
        b.ID = attachments++;
        if (!data->empty()) {
          b.MemoryProtection = (*data)[0];
          b.Content.assign(data->begin() + 1, data->end());
        }
        b.isKDBX4 = true;
        Binaries.items.push_back(std::move(b));
        break;
      }
      default:
        return Fail(ErrUnknownInnerHeaderID(*type));
    }
  }
}

std::string InnerHeader::String() const {
  std::string out = "1) InnerRandomStreamID: " + std::to_string(InnerRandomStreamID) + "\n2) InnerRandomStreamKey: ";
  if (InnerRandomStreamKey) out += "[" + std::to_string(InnerRandomStreamKey->size()) + " bytes]";
  out += "\n3) Binaries: [";
  for (std::size_t i = 0; i < Binaries.items.size(); ++i) {
    if (i > 0) out += ' ';
    out += Binaries.items[i].String();
  }
  return out + "]\n";
}

Status ReadXml(DBContent& record, XmlReader& reader) {
  return ReadRecord<DBContent>(record, reader, kContentFields);
}

std::unique_ptr<DBContent> NewContent(const std::vector<DBContentOption>& options) {
  auto content = std::make_unique<DBContent>();
  content->Meta = NewMetaData();
  content->Root = NewRootData();
  for (const auto& option : options) option(*content);
  return content;
}

Status ReadDocument(DBContent& content, ByteView xml, std::function<void(std::size_t)> release) {
  XmlReader reader(AsText(xml));
  if (release) reader.ReleaseAsRead(std::move(release));
  if (auto s = reader.Begin(); !s) return s;
  auto status = ReadXml(content, reader);
  // Nesting is refused for the document as a whole, as if checked before anything was read.
  if (!status && reader.TooDeep()) {
    content.Meta.reset();
    content.Root.reset();
  }
  return status;
}

}  // namespace kdbx
