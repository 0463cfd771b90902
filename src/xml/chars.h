// The characters of XML 1.0: byte classes for the token reader, UTF-8, names and references.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace xml {

// Names as XML readers commonly take them: a letter, "_", ":" or any byte of a multi-byte
// character first, then also digits, "-" and ".".
// Bytes of a multi-byte character are name bytes here and checked as characters by IsXmlName.
// Special bytes ask a run of text for a second look: "&" and a carriage return change when
// decoded, and "]" may begin a "]]>" that text may not hold.
enum CharClass : uint8_t { kSpace = 1, kNameStart = 2, kName = 4, kColon = 8, kSpecial = 16, kHigh = 64 };

constexpr std::array<uint8_t, 256> MakeClasses() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
    if (start) t[c] |= kNameStart | kName;
    if ((c >= '0' && c <= '9') || c == '-' || c == '.') t[c] |= kName;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') t[c] |= kSpace;
    if (c == ':') t[c] |= kColon;
    if (c == '&' || c == '\r' || c == ']') t[c] |= kSpecial;
    if (c >= 0x80) t[c] |= kHigh;
  }
  return t;
}
inline constexpr auto kClasses = MakeClasses();

inline bool IsSpace(char c) { return kClasses[static_cast<unsigned char>(c)] & kSpace; }
inline bool IsNameStart(char c) { return kClasses[static_cast<unsigned char>(c)] & kNameStart; }
inline bool IsNameChar(char c) { return kClasses[static_cast<unsigned char>(c)] & kName; }


// Where s first holds a byte that is not part of a character XML allows (well-formed UTF-8, no
// surrogate, no control but tab, line feed and carriage return, no U+FFFE or U+FFFF), or npos.
std::size_t FindIllegalChar(std::string_view s);
// Whether every character of a non-empty name is one XML allows there.
bool IsXmlName(std::string_view name);

// The reference at raw[amp] ("&"): one of the five entities, a character reference (which must
// name a character XML allows), or neither (an undefined entity or a bare "&"). Scans only the
// name or digits after "&", so that a run of stray "&" costs linear time.
struct Reference {
  enum Kind : uint8_t { kNone, kEntity, kChar, kBadChar } kind;
  std::size_t length;  // through ";"
  uint32_t cp;         // the character it stands for
};
Reference ParseReference(std::string_view raw, std::size_t amp);

template <class Out>
void AppendUtf8(uint32_t cp, Out& out) {
  using V = typename Out::value_type;
  if (cp < 0x80) {
    out.push_back(static_cast<V>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<V>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<V>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<V>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<V>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<V>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<V>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<V>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<V>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<V>(0x80 | (cp & 0x3F)));
  }
}

// Byte equality of two names of the same length, inline and a word at a time: names are a few
// bytes long, shorter than a call to memcmp takes.
inline bool SameName(const char* a, const char* b, std::size_t n) {
  auto load8 = [](const char* p) { uint64_t v; std::memcpy(&v, p, 8); return v; };
  auto load4 = [](const char* p) { uint32_t v; std::memcpy(&v, p, 4); return v; };
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (load8(a + i) != load8(b + i)) return false;
    }
    return load8(a + n - 8) == load8(b + n - 8);
  }
  if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}
}  // namespace xml
