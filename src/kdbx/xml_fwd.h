// Names the types of the record mapping for headers that declare a record's reader.
#pragma once

namespace pugi {
class xml_node;
class xml_attribute;
}  // namespace pugi

namespace kdbx {
class XmlReader;
}  // namespace kdbx
