// The attachment pool: Binary records held once per database and referred to by number.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/errors.h"
#include "kdbx/wrappers/bool.h"
#include "xml/fwd.h"

namespace kdbx {

using base::ByteView, base::Result, base::SecureBytes, base::Status;

struct BinaryReference;

struct Binary {
  int64_t ID = 0;
  uint8_t MemoryProtection = 0;
  SecureBytes Content;  // raw bytes in format 4, Base64 text in format 3.1
  wrappers::BoolWrapper Compressed;
  bool isKDBX4 = false;

  // The clear bytes: Base64-decoded in a format-3.1 record when Content is Base64, inflated when
  // Compressed.
  Result<SecureBytes> GetContentBytes() const;
  Result<SecureBytes> GetContent() const { return GetContentBytes(); }
  Result<SecureBytes> GetContentString() const { return GetContentBytes(); }
  Status SetContent(ByteView clear);
  BinaryReference CreateReference(std::string name) const;
  // The content is shown by its length only, since it is the attachment in clear.
  std::string String() const;

};
// From a format-3.1 Meta/Binaries/Binary element: attributes ID and Compressed, and the inner
// XML kept byte for byte as Content.
Status ReadXml(Binary& record, xml::XmlReader& reader);

using BinaryOption = std::function<void(Binary&)>;
void WithKDBXv4Binary(Binary& b);
void WithKDBXv31Binary(Binary& b);

struct Binaries {
  std::vector<Binary> items;

  Binary* Find(int64_t id);
  const Binary* Find(int64_t id) const;
  // An existing record with the same stored Content (returned by copy), or a new appended one.
  Binary Add(ByteView content, const std::vector<BinaryOption>& options = {});
};

// Each Binary element of the wrapper one item.
Status ReadXml(Binaries& record, xml::XmlReader& reader);

struct BinaryReferenceValue {
  int64_t ID = 0;  // attribute Ref
};
Status ReadXml(BinaryReferenceValue& record, xml::XmlReader& reader);

struct BinaryReference {
  std::string Name;            // child element Key
  BinaryReferenceValue Value;  // child element Value, attribute Ref
  std::string String() const;
};
Status ReadXml(BinaryReference& record, xml::XmlReader& reader);

}  // namespace kdbx
