// Small builders for the byte layouts of outer headers and variant dictionaries in tests.
#pragma once

#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"

namespace kdbx::fixtures {
using base::Bytes, base::ToBytes;

// v as size little-endian bytes.
inline Bytes Le(uint64_t v, int size) {
  Bytes out;
  for (int i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes DropTail(Bytes b, std::size_t n) {
  b.resize(b.size() - n);
  return b;
}

inline Bytes VdItem(uint8_t type, std::string_view name, const Bytes& value) {
  return Cat({{type}, Le(name.size(), 4), ToBytes(name), Le(value.size(), 4), value});
}

// Version 1.0, the items, then the terminating type byte.
inline Bytes VdDict(std::initializer_list<Bytes> items) {
  Bytes out = Le(0x0100, 2);
  for (const auto& i : items) out.insert(out.end(), i.begin(), i.end());
  out.push_back(0);
  return out;
}

inline Bytes SignatureBytes(uint16_t major, uint16_t minor) {
  return Cat({{0x03, 0xD9, 0xA2, 0x9A, 0x67, 0xFB, 0x4B, 0xB5}, Le(minor, 2), Le(major, 2)});
}

using Field = std::pair<uint8_t, Bytes>;

// Fields with 4-byte lengths (major version 4) or 2-byte lengths (any other), in the order given;
// the caller adds the end field.
inline Bytes Fields(bool wide, std::initializer_list<Field> fields) {
  Bytes out;
  for (const auto& [id, data] : fields) {
    const Bytes f = Cat({{id}, Le(data.size(), wide ? 4 : 2), data});
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

inline Bytes Header(uint16_t major, uint16_t minor, std::initializer_list<Field> fields) {
  return Cat({SignatureBytes(major, minor), Fields(major == 4, fields)});
}

}  // namespace kdbx::fixtures
