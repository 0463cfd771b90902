// Reads one record from a small XML text, as the document reader would.
#pragma once

#include <string_view>

#include "xml/mapping.h"

namespace kdbx {

template <class R>
base::Status ReadFragment(R& record, std::string_view xml) {
  xml::XmlReader reader(xml);
  if (auto s = reader.Begin(); !s) return s;
  return xml::ReadValue(record, reader);
}

}  // namespace kdbx
