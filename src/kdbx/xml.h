// Parsed XML documents and the text, number and raw-content readers of the record mapping.
#pragma once

#include <cstdint>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/errors.h"
#include "kdbx/xml_fwd.h"

namespace kdbx {

using namespace base;

// The bytes a DOM was parsed from; element offsets point into them.
struct XmlSource {
  std::string_view raw;
};

// A parsed document. The text lives in a wiping copy of the input; the input must outlive it.
class XmlDocument {
 public:
  // Fails on XML that is not well formed up to the end of the document element (what follows it
  // is ignored), on a declaration naming a version other than 1.0 or an encoding other than
  // UTF-8, and with "EOF" when there is no element at all.
  Status Parse(ByteView xml);
  pugi::xml_node Root() const { return doc_.document_element(); }
  const XmlSource& Source() const { return source_; }

 private:
  SecureBytes buffer_;
  pugi::xml_document doc_;
  XmlSource source_;
};

std::string_view LocalName(pugi::xml_node element);  // namespace prefix removed
// The character data directly inside an element, CDATA included, nested elements' text excluded.
void AppendOwnText(pugi::xml_node element, std::string& out);
void AppendOwnText(pugi::xml_node element, SecureBytes& out);
std::string OwnText(pugi::xml_node element);
// The element's content between its tags, byte for byte as it stands in the source.
std::string_view InnerXML(pugi::xml_node element, const XmlSource& source);
// White space trimmed, then an optionally signed base-10 64-bit number; no characters give 0.
Result<int64_t> ParseInteger(std::string_view text);
// "expected element type <A> but have <B>"
Error ErrElementName(std::string_view expected, std::string_view found);

}  // namespace kdbx
