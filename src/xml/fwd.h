// Names the reader of the record mapping for headers that declare a record's reader.
#pragma once

namespace xml {
class XmlReader;
}  // namespace xml
