// Reads one record from a small XML text, as the document reader would.
#pragma once

#include <string_view>

#include "kdbx/xml.h"

namespace kdbx {

template <class R>
Status ReadFragment(R& record, std::string_view xml) {
  XmlReader reader(xml);
  if (auto s = reader.Begin(); !s) return s;
  return record.UnmarshalXML(reader);
}

}  // namespace kdbx
