// The document record: the decrypted payload, the format-4 inner header, and the XML document.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/errors.h"
#include "base/secure_pages.h"
#include "kdbx/binary.h"
#include "kdbx/meta_data.h"
#include "kdbx/reader.h"
#include "kdbx/root_data.h"
#include "xml/fwd.h"

namespace kdbx {

using base::ByteView, base::SecureBytes, base::Status;

struct InnerHeader {
  uint32_t InnerRandomStreamID = 0;
  std::optional<SecureBytes> InnerRandomStreamKey;  // a field of length 0 makes it present but empty
  kdbx::Binaries Binaries;

  // Consumes exactly the inner header, through the data of its end field. Fields read before a
  // failure stay set. The reader's end-of-input error comes back unchanged; an unknown field type
  // fails with ErrUnknownInnerHeaderID, a negative length or a stream-algorithm field shorter than
  // 4 bytes with an error of their own.
  Status readFrom(ByteReader& r);
  // The stream key is shown by its length only.
  std::string String() const;
};

struct DBContent {
  base::SecurePages RawData;  // the payload, inflated; in format 4 it begins with the inner header
  std::optional<kdbx::InnerHeader> InnerHeader;
  std::string XMLName;  // "KeePassFile"
  std::optional<MetaData> Meta;
  std::optional<RootData> Root;

};
Status ReadXml(DBContent& record, xml::XmlReader& reader);

using DBContentOption = std::function<void(DBContent&)>;
// Meta from NewMetaData and Root from NewRootData, no inner header, then the options in order.
std::unique_ptr<DBContent> NewContent(const std::vector<DBContentOption>& options = {});

// Reads the KeePassFile element into content's Meta and Root (each made when its element first
// occurs), straight from xml, which it leaves unchanged and which need live only during the call.
// Fails with the XML reader's error, "EOF" when there is no element, the element-name mismatch,
// or the first field that fails; bytes after the document element are not examined. A document
// nested too deep is refused whole: Meta and Root are left absent. Release, when given, is told as
// reading goes on that the first n bytes of xml are done with (XmlReader::ReleaseAsRead).
Status ReadDocument(DBContent& content, ByteView xml, std::function<void(std::size_t)> release = {});

}  // namespace kdbx
