// Reads one record from a small XML text, as the document reader would.
#pragma once

#include <string_view>

#include "kdbx/xml.h"

namespace kdbx {

template <class R>
Status ReadFragment(R& record, std::string_view xml) {
  XmlDocument doc;
  if (auto s = doc.Parse(AsBytes(xml)); !s) return s;
  return record.UnmarshalXML(doc.Root(), doc.Source());
}

}  // namespace kdbx
