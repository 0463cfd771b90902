// The token reader over a document's bytes, and the text, number and raw-content readers.
//
// Hand-written rather than a DOM library's parse: a DOM of a large database takes several times
// the memory of its text and a walk of its own, where records can be read straight from the bytes.
#include "kdbx/xml.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/text.h"

namespace kdbx {
namespace {

Error XmlError(std::string message) { return Error(ErrorKind::Xml, "xml: " + std::move(message)); }

[[gnu::cold, gnu::noinline]] Status PastEndError() {
  return Fail(XmlError("read past the end of the document element"));
}

// Names as XML readers commonly take them: a letter, "_", ":" or any byte of a multi-byte
// character first, then also digits, "-" and ".".
// Bytes of a multi-byte character are name bytes here and checked as characters by CheckName.
// Special bytes change when decoded ("&", a carriage return); rare ones need a look at the
// characters (controls, bytes of multi-byte characters, and "]" of a "]]>").
enum CharClass : uint8_t {
  kSpace = 1, kNameStart = 2, kName = 4, kColon = 8, kSpecial = 16, kRare = 32, kHigh = 64
};

constexpr std::array<uint8_t, 256> MakeClasses() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
    if (start) t[c] |= kNameStart | kName;
    if ((c >= '0' && c <= '9') || c == '-' || c == '.') t[c] |= kName;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') t[c] |= kSpace;
    if (c == ':') t[c] |= kColon;
    if (c == '&' || c == '\r') t[c] |= kSpecial;
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c >= 0x80 || c == ']') t[c] |= kRare;
    if (c >= 0x80) t[c] |= kHigh;
  }
  return t;
}
constexpr auto kClasses = MakeClasses();

bool IsSpace(char c) { return kClasses[static_cast<unsigned char>(c)] & kSpace; }
bool IsNameStart(char c) { return kClasses[static_cast<unsigned char>(c)] & kNameStart; }
bool IsNameChar(char c) { return kClasses[static_cast<unsigned char>(c)] & kName; }

// Where the next "<" is from position from on, or the end; seen gathers kSpecial when a byte that
// decoding changes lies before it, so a clean value needs no second pass, and kRare when a byte
// that needs a look at the characters does. Most runs are short (indentation, a value): sixteen
// bytes are compared at once, and a long run is left to memchr and a pass over its classes.
std::size_t FindLessThan(std::string_view doc, std::size_t from, uint8_t& seen) {
  const std::size_t n = doc.size();
  const std::size_t start = from;
#if defined(__SSE2__)
  if (from + 16 <= n) {
    const __m128i lt = _mm_set1_epi8('<'), amp = _mm_set1_epi8('&'), cr = _mm_set1_epi8('\r');
    const __m128i tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'), bracket = _mm_set1_epi8(']');
    const __m128i space = _mm_set1_epi8(0x20);
    unsigned odd_seen = 0, rare_seen = 0;
    for (int block = 0; block < 4 && from + 16 <= n; ++block, from += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(doc.data() + from));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lt)));
      const __m128i is_cr = _mm_cmpeq_epi8(bytes, cr);
      const auto odd = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, amp), is_cr)));
      // A signed compare: below 0x20 are the controls and every byte from 0x80 on.
      const __m128i low = _mm_cmplt_epi8(bytes, space);
      const __m128i allowed = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, tab), _mm_cmpeq_epi8(bytes, lf)), is_cr);
      const auto rare = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_or_si128(_mm_andnot_si128(allowed, low), _mm_cmpeq_epi8(bytes, bracket))));
      if (mask != 0) {
        const unsigned at = static_cast<unsigned>(__builtin_ctz(mask));
        const unsigned before = (1u << at) - 1;
        seen = static_cast<uint8_t>((odd_seen != 0 || (odd & before) != 0 ? kSpecial : 0) |
                                    (rare_seen != 0 || (rare & before) != 0 ? kRare : 0));
        return from + at;
      }
      odd_seen |= odd;
      rare_seen |= rare;
    }
  }
#endif
  const std::size_t near = std::min(n, from + 16);
  while (from < near && doc[from] != '<') ++from;
  if (from == near && from != n) {
    const void* lt = std::memchr(doc.data() + from, '<', n - from);
    from = lt == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(lt) - doc.data());
  }
  uint8_t classes = 0;
  for (std::size_t i = start; i < from; ++i) classes |= kClasses[static_cast<unsigned char>(doc[i])];
  seen = classes & (kSpecial | kRare);
  return from;
}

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

// The character of UTF-8 text at s[i]: its code point and length, or length 0 when the bytes are
// no well-formed UTF-8 (overlong forms and surrogates included).
struct Utf8Char {
  uint32_t cp;
  std::size_t length;
};
Utf8Char DecodeUtf8(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  const unsigned b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  const auto cont = [&](std::size_t k) { return (byte(k) & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) return {(b0 & 0x1F) << 6 | (byte(1) & 0x3F), 2};
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
    const uint32_t cp = (b0 & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
    return {cp, 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    const uint32_t cp = (b0 & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
    if (cp < 0x10000 || cp > 0x10FFFF) return {0, 0};
    return {cp, 4};
  }
  return {0, 0};
}

// The characters XML 1.0 allows in a document.
bool IsXmlChar(uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

bool IsNameStartCp(uint32_t cp) {
  return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || cp == '_' || cp == ':' ||
         (cp >= 0xC0 && cp <= 0xD6) || (cp >= 0xD8 && cp <= 0xF6) || (cp >= 0xF8 && cp <= 0x2FF) ||
         (cp >= 0x370 && cp <= 0x37D) || (cp >= 0x37F && cp <= 0x1FFF) || (cp >= 0x200C && cp <= 0x200D) ||
         (cp >= 0x2070 && cp <= 0x218F) || (cp >= 0x2C00 && cp <= 0x2FEF) || (cp >= 0x3001 && cp <= 0xD7FF) ||
         (cp >= 0xF900 && cp <= 0xFDCF) || (cp >= 0xFDF0 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0xEFFFF);
}

bool IsNameCp(uint32_t cp) {
  return IsNameStartCp(cp) || (cp >= '0' && cp <= '9') || cp == '-' || cp == '.' || cp == 0xB7 ||
         (cp >= 0x300 && cp <= 0x36F) || (cp >= 0x203F && cp <= 0x2040);
}

// Where s first holds a byte that is not part of a character XML allows, or npos. Runs of plain
// ASCII go eight bytes at a time.
std::size_t FindIllegalChar(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (i + 8 <= s.size()) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      constexpr uint64_t kHighBits = 0x8080808080808080ull, kOnes = 0x0101010101010101ull;
      // No byte from 0x80 on and none below 0x20.
      if ((w & kHighBits) == 0 && ((w - 0x20 * kOnes) & ~w & kHighBits) == 0) {
        i += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return i;
      ++i;
      continue;
    }
    const Utf8Char u = DecodeUtf8(s, i);
    if (u.length == 0 || !IsXmlChar(u.cp)) return i;
    i += u.length;
  }
  return std::string_view::npos;
}

// A name with a byte of a multi-byte character: whether its characters are those of an XML name.
bool IsXmlName(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    const Utf8Char u = DecodeUtf8(name, i);
    if (u.length == 0 || !(i == 0 ? IsNameStartCp(u.cp) : IsNameCp(u.cp))) return false;
    i += u.length;
  }
  return !name.empty();
}

// The reference at raw[amp]: its kind, length through ";" and, for a character, its code point.
// Scans only the name or digits after "&", so a run of stray "&" costs linear time.
struct Reference {
  enum Kind : uint8_t { kNone, kEntity, kChar, kBadChar } kind;
  std::size_t length;
  uint32_t cp;  // the character an entity or character reference stands for
};
Reference ParseReference(std::string_view raw, std::size_t amp) {
  std::size_t i = amp + 1;
  const std::size_t n = raw.size();
  if (i < n && raw[i] == '#') {
    ++i;
    const bool hex = i < n && raw[i] == 'x';
    if (hex) ++i;
    const std::size_t digits_at = i;
    uint32_t cp = 0;
    bool too_big = false;
    for (; i < n; ++i) {
      const char c = raw[i];
      uint32_t d;
      if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
      else if (hex && c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
      else if (hex && c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
      else break;
      cp = cp * (hex ? 16 : 10) + d;
      if (cp > 0x10FFFF) {
        too_big = true;
        cp = 0x110000;  // stays out of range however many digits follow
      }
    }
    if (i == digits_at || i >= n || raw[i] != ';' || too_big || !IsXmlChar(cp)) return {Reference::kBadChar, 0, 0};
    return {Reference::kChar, i + 1 - amp, cp};
  }
  while (i < n && IsNameChar(raw[i])) ++i;
  if (i >= n || raw[i] != ';') return {Reference::kNone, 0, 0};
  std::string_view name = raw.substr(amp + 1, i - amp - 1);
  char c = 0;
  if (name == "lt") c = '<';
  else if (name == "gt") c = '>';
  else if (name == "amp") c = '&';
  else if (name == "apos") c = '\'';
  else if (name == "quot") c = '"';
  if (c == 0) return {Reference::kNone, 0, 0};
  return {Reference::kEntity, i + 1 - amp, static_cast<uint32_t>(c)};
}

// The reference at raw[amp], appended: returns its length, or 0 when "&" stands for itself (an
// undefined entity or a bare "&", kept as written). Character references were checked when read.
template <class Out>
std::size_t AppendReference(std::string_view raw, std::size_t amp, Out& out) {
  const Reference ref = ParseReference(raw, amp);
  if (ref.kind == Reference::kEntity) {
    out.push_back(static_cast<typename Out::value_type>(ref.cp));
  } else if (ref.kind == Reference::kChar) {
    AppendUtf8(ref.cp, out);
  } else {
    return 0;
  }
  return ref.length;
}

template <class Out>
void AppendDecodedTo(std::string_view raw, Out& out) {
  std::size_t i = 0;
  while (i < raw.size()) {
    std::size_t special = FindSpecial(raw, i);
    if (special == std::string_view::npos) special = raw.size();
    AppendRaw(raw.substr(i, special - i), out);
    i = special;
    if (i == raw.size()) break;
    if (raw[i] == '\r') {
      out.push_back('\n');
      i += (i + 1 < raw.size() && raw[i + 1] == '\n') ? 2 : 1;
    } else if (std::size_t n = AppendReference(raw, i, out)) {
      i += n;
    } else {
      out.push_back('&');
      ++i;
    }
  }
}

}  // namespace

Status XmlReader::SyntaxError(const char* what, std::size_t at) const {
  return Fail(XmlError(std::string(what) + " at byte " + std::to_string(at)));
}

Status XmlReader::TooDeepError() {
  too_deep_ = true;
  return Fail(XmlError("elements nested deeper than " + std::to_string(kMaxXmlDepth) + " levels"));
}

Status XmlReader::Begin() {
  if (doc_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
  if (doc_.substr(pos_).starts_with("<?xml") && pos_ + 5 < doc_.size() && IsSpace(doc_[pos_ + 5])) {
    if (auto s = ReadDeclaration(pos_); !s) return s;
  }
  bool doctype_seen = false;
  while (true) {
    // Only white space, comments, instructions and one document type stand before the element.
    std::size_t lt = pos_;
    while (lt < doc_.size() && IsSpace(doc_[lt])) ++lt;
    if (lt == doc_.size()) return Fail(ErrEOF());
    if (doc_[lt] != '<') {
      if (doc_.find('<', lt) == std::string_view::npos) return Fail(ErrEOF());  // no element at all
      return SyntaxError("Text before the document element", lt);
    }
    std::string_view rest = doc_.substr(lt);
    if (rest.starts_with("<?")) {
      if (auto s = SkipInstruction(lt); !s) return s;
    } else if (rest.starts_with("<!--")) {
      if (auto s = SkipComment(lt); !s) return s;
    } else if (rest.starts_with("<!DOCTYPE") && !doctype_seen) {
      doctype_seen = true;
      if (auto s = SkipDoctype(lt); !s) return s;
    } else if (rest.starts_with("<!") || rest.starts_with("</")) {
      return SyntaxError("Unrecognized tag", lt);
    } else {
      return ReadStartTag(lt);
    }
  }
}

// The declaration at the very start: version 1.0, then optionally an encoding, which must be
// UTF-8, and standalone, in that order.
Status XmlReader::ReadDeclaration(std::size_t lt) {
  const std::size_t end = doc_.find("?>", lt + 5);
  if (end == std::string_view::npos) return SyntaxError("Error parsing document declaration", lt);
  std::string_view body = doc_.substr(lt + 5, end - lt - 5);
  pos_ = end + 2;
  auto bad = [&] { return SyntaxError("Error parsing document declaration", lt); };
  std::size_t i = 0;
  int field = 0;  // 0 version, 1 encoding, 2 standalone: each only after the one before
  while (true) {
    const std::size_t space_at = i;
    while (i < body.size() && IsSpace(body[i])) ++i;
    if (i == body.size()) return field == 0 ? bad() : Status{};
    if (i == space_at) return bad();
    const std::size_t name_at = i;
    while (i < body.size() && IsNameChar(body[i])) ++i;
    std::string_view name = body.substr(name_at, i - name_at);
    while (i < body.size() && IsSpace(body[i])) ++i;
    if (i == body.size() || body[i] != '=') return bad();
    ++i;
    while (i < body.size() && IsSpace(body[i])) ++i;
    if (i == body.size() || (body[i] != '"' && body[i] != '\'')) return bad();
    const std::size_t close = body.find(body[i], i + 1);
    if (close == std::string_view::npos) return bad();
    std::string_view value = body.substr(i + 1, close - i - 1);
    i = close + 1;
    if (field == 0 && name == "version") {
      if (value != "1.0") {
        return Fail(XmlError("unsupported version " + Quote(value) + "; only version 1.0 is supported"));
      }
      field = 1;
    } else if (field == 1 && name == "encoding") {
      if (AsciiLower(value) != "utf-8") {
        return Fail(XmlError("encoding " + Quote(value) + " declared; only UTF-8 is supported"));
      }
      field = 2;
    } else if (field >= 1 && field <= 2 && name == "standalone") {
      if (value != "yes" && value != "no") return bad();
      field = 3;
    } else {
      return bad();
    }
  }
}

// A processing instruction: a name other than "xml" in any case, then white space and any
// characters up to "?>".
Status XmlReader::SkipInstruction(std::size_t lt) {
  const std::size_t end = doc_.find("?>", lt + 2);
  auto bad = [&] { return SyntaxError("Error parsing processing instruction", lt); };
  if (end == std::string_view::npos) return bad();
  std::size_t i = lt + 2;
  if (i >= end || !IsNameStart(doc_[i])) return bad();
  uint8_t seen = 0;
  for (; i < end && IsNameChar(doc_[i]); ++i) seen |= kClasses[static_cast<unsigned char>(doc_[i])];
  std::string_view target = doc_.substr(lt + 2, i - lt - 2);
  if (AsciiLower(target) == "xml" || ((seen & kHigh) && !IsXmlName(target))) return bad();
  if (i < end && !IsSpace(doc_[i])) return bad();
  if (FindIllegalChar(doc_.substr(i, end - i)) != std::string_view::npos) return bad();
  pos_ = end + 2;
  return {};
}

// A comment, which holds no "--" and legal characters only.
Status XmlReader::SkipComment(std::size_t lt) {
  const std::size_t end = doc_.find("--", lt + 4);
  if (end == std::string_view::npos || end + 2 >= doc_.size() || doc_[end + 2] != '>' ||
      FindIllegalChar(doc_.substr(lt + 4, end - lt - 4)) != std::string_view::npos) {
    return SyntaxError("Error parsing comment", lt);
  }
  pos_ = end + 3;
  return {};
}

// "<!DOCTYPE name>", with an optional external identifier. An internal subset is refused: it
// could declare entities and hide markup that only a reader of declarations sees, and KeePass
// writers never write one.
Status XmlReader::SkipDoctype(std::size_t lt) {
  std::size_t i = lt + 9;
  const std::size_t n = doc_.size();
  auto bad = [&] { return SyntaxError("Error parsing document type declaration", lt); };
  auto spaces = [&] {
    const std::size_t at = i;
    while (i < n && IsSpace(doc_[i])) ++i;
    return i > at;
  };
  auto literal = [&] {
    if (i >= n || (doc_[i] != '"' && doc_[i] != '\'')) return false;
    const std::size_t close = doc_.find(doc_[i], i + 1);
    if (close == std::string_view::npos ||
        FindIllegalChar(doc_.substr(i + 1, close - i - 1)) != std::string_view::npos) {
      return false;
    }
    i = close + 1;
    return true;
  };
  if (!spaces() || i >= n || !IsNameStart(doc_[i])) return bad();
  const std::size_t name_at = i;
  while (i < n && IsNameChar(doc_[i])) ++i;
  if (!IsXmlName(doc_.substr(name_at, i - name_at))) return bad();
  const bool spaced = spaces();
  std::string_view rest = doc_.substr(i);
  if (spaced && (rest.starts_with("SYSTEM") || rest.starts_with("PUBLIC"))) {
    const bool pub = rest.starts_with("PUBLIC");
    i += 6;
    if (!spaces() || !literal()) return bad();
    if (pub && (!spaces() || !literal())) return bad();
    spaces();
  }
  if (i < n && doc_[i] == '[') {
    return Fail(XmlError("a document type declaration with an internal subset is not read, at byte " +
                         std::to_string(lt)));
  }
  if (i >= n || doc_[i] != '>') return bad();
  pos_ = i + 1;
  return {};
}

// Characters in a run of text or an attribute value that seen marks as needing a look: each must
// be one XML allows, "]]>" may not stand in text, and a character reference must name a character
// XML allows.
Status XmlReader::CheckRun(std::size_t at, std::size_t end, uint8_t seen, bool text) const {
  std::string_view run = doc_.substr(at, end - at);
  if (seen & kRare) {
    if (std::size_t bad = FindIllegalChar(run); bad != std::string_view::npos) {
      return SyntaxError("Invalid character", at + bad);
    }
    if (text) {
      if (std::size_t cdata_end = run.find("]]>"); cdata_end != std::string_view::npos) {
        return SyntaxError("\"]]>\" in character data", at + cdata_end);
      }
    }
  }
  if (seen & kSpecial) {
    for (std::size_t amp = run.find('&'); amp != std::string_view::npos; amp = run.find('&', amp + 1)) {
      if (ParseReference(run, amp).kind == Reference::kBadChar) return SyntaxError("Invalid character reference", at + amp);
    }
  }
  return {};
}

Status XmlReader::ReadStartTag(std::size_t lt) {
  std::size_t i = lt + 1;
  const std::size_t n = doc_.size();
  if (i >= n || !IsNameStart(doc_[i])) return SyntaxError("Unrecognized tag", lt);
  const std::size_t name_at = i;
  // The classes seen are gathered on the way, so the prefix is looked for only in a name with ":",
  // and the characters are checked only in a name with a multi-byte one.
  uint8_t seen = 0;
  for (uint8_t c; i < n && ((c = kClasses[static_cast<unsigned char>(doc_[i])]) & kName); ++i) seen |= c;
  // Kept in a local as well: the stack push below would otherwise reload the member just stored,
  // a load that store forwarding cannot serve.
  const std::string_view name = doc_.substr(name_at, i - name_at);
  if ((seen & kHigh) && !IsXmlName(name)) return SyntaxError("Invalid element name", lt);
  name_ = name;
  local_ = (seen & kColon) ? LocalName(name) : name;
  attributes_.clear();
  bool self_closing = false;
  while (true) {
    const std::size_t before = i;
    while (i < n && IsSpace(doc_[i])) ++i;
    if (i >= n) return SyntaxError("Error parsing start element tag", lt);
    const char c = doc_[i];
    if (c == '>') {
      ++i;
      break;
    }
    if (c == '/') {
      if (i + 1 >= n || doc_[i + 1] != '>') return SyntaxError("Error parsing start element tag", lt);
      i += 2;
      self_closing = true;
      break;
    }
    // Attributes are separated from the name and from each other by white space.
    if (i == before || !IsNameStart(c)) return SyntaxError("Error parsing element attribute", i);
    const std::size_t attr_at = i;
    uint8_t attr_seen = 0;
    for (; i < n && IsNameChar(doc_[i]); ++i) attr_seen |= kClasses[static_cast<unsigned char>(doc_[i])];
    std::string_view attr_name = doc_.substr(attr_at, i - attr_at);
    if ((attr_seen & kHigh) && !IsXmlName(attr_name)) return SyntaxError("Error parsing element attribute", attr_at);
    while (i < n && IsSpace(doc_[i])) ++i;
    if (i >= n || doc_[i] != '=') return SyntaxError("Error parsing element attribute", i);
    ++i;
    while (i < n && IsSpace(doc_[i])) ++i;
    if (i >= n || (doc_[i] != '"' && doc_[i] != '\'')) return SyntaxError("Error parsing element attribute", i);
    const std::size_t close = doc_.find(doc_[i], i + 1);
    if (close == std::string_view::npos) return SyntaxError("Error parsing element attribute", i);
    std::string_view value = doc_.substr(i + 1, close - i - 1);
    uint8_t value_seen = 0;
    for (const char v : value) {
      if (v == '<') return SyntaxError("Error parsing element attribute", i);
      value_seen |= kClasses[static_cast<unsigned char>(v)];
    }
    if (value_seen & (kSpecial | kRare)) {
      if (auto s = CheckRun(i + 1, close, value_seen, false); !s) return s;
    }
    attributes_.push_back({attr_name, value});
    i = close + 1;
  }
  if (attributes_.size() > 1) {
    if (auto s = CheckUniqueAttributes(lt); !s) return s;
  }
  pos_ = i;
  // Records are read and freed recursively, so nesting without bound would exhaust the stack;
  // real databases nest a few dozen levels.
  if (open_.size() > kMaxXmlDepth) return TooDeepError();
  open_.push_back(name);
  pending_end_ = self_closing;
  return {};
}

// An attribute named twice makes a tag that is not well formed; a tag of many attributes is
// checked by sorting, so that it costs no quadratic time.
Status XmlReader::CheckUniqueAttributes(std::size_t lt) const {
  const std::size_t count = attributes_.size();
  if (count <= 8) {
    for (std::size_t a = 0; a < count; ++a) {
      for (std::size_t b = a + 1; b < count; ++b) {
        if (attributes_[a].name == attributes_[b].name) return SyntaxError("Duplicate attribute", lt);
      }
    }
    return {};
  }
  std::vector<std::string_view> names;
  names.reserve(count);
  for (const Attribute& a : attributes_) names.push_back(a.name);
  std::sort(names.begin(), names.end());
  if (std::adjacent_find(names.begin(), names.end()) != names.end()) return SyntaxError("Duplicate attribute", lt);
  return {};
}

Status XmlReader::ReadEndTag(std::size_t lt) {
  const std::size_t n = doc_.size();
  std::size_t i = lt + 2;
  // The name of the open element, then no further name character.
  const std::string_view open = open_.back();
  bool same = n - i > open.size() && SameName(doc_.data() + i, open.data(), open.size()) &&
              !IsNameChar(doc_[i + open.size()]);
  if (same) {
    i += open.size();
  } else {
    while (i < n && IsNameChar(doc_[i])) ++i;
  }
  while (i < n && IsSpace(doc_[i])) ++i;
  if (i >= n || doc_[i] != '>') return SyntaxError("Error parsing end element tag", lt);
  if (!same) return SyntaxError("Start-end tags mismatch", lt);
  open_.pop_back();
  pos_ = i + 1;
  return {};
}

Status XmlReader::Advance(Token& token, bool text) {
  const std::size_t n = doc_.size();
  while (true) {
    if (open_.empty()) return PastEndError();
    if (pos_ >= n) return SyntaxError("Start-end tags mismatch", n);
    if (doc_[pos_] != '<') {
      uint8_t seen = 0;
      const std::size_t end = FindLessThan(doc_, pos_, seen);
      if (seen != 0) {
        if (auto s = CheckRun(pos_, end, seen, true); !s) return s;
      }
      if (!text) {
        pos_ = end;
        continue;
      }
      raw_ = doc_.substr(pos_, end - pos_);
      raw_clean_ = (seen & kSpecial) == 0;
      pos_ = end;
      token = Token::Text;
      return {};
    }
    const std::size_t lt = pos_;
    markup_at_ = lt;
    const char next = lt + 1 < n ? doc_[lt + 1] : '\0';
    if (next == '/') {
      if (auto s = ReadEndTag(lt); !s) return s;
      token = Token::End;
      return {};
    }
    if (next == '!') {
      std::string_view rest = doc_.substr(lt);
      if (rest.starts_with("<!--")) {
        if (auto s = SkipComment(lt); !s) return s;
        continue;
      }
      if (rest.starts_with("<![CDATA[")) {
        const std::size_t end = doc_.find("]]>", lt + 9);
        if (end == std::string_view::npos) return SyntaxError("Error parsing CDATA section", lt);
        raw_ = doc_.substr(lt + 9, end - lt - 9);
        if (std::size_t bad = FindIllegalChar(raw_); bad != std::string_view::npos) {
          return SyntaxError("Invalid character", lt + 9 + bad);
        }
        pos_ = end + 3;
        if (!text) continue;
        token = Token::CData;
        return {};
      }
      return SyntaxError("Unrecognized tag", lt);
    }
    if (next == '?') {
      if (auto s = SkipInstruction(lt); !s) return s;
      continue;
    }
    if (auto s = ReadStartTag(lt); !s) return s;
    token = Token::Start;
    return {};
  }
}

Status XmlReader::Skip() {
  const std::size_t depth = Depth();
  Token t;
  while (true) {
    if (auto s = NextTag(t); !s) return s;
    if (t == Token::End && Depth() < depth) return {};
  }
}

Status XmlReader::SkipRaw(std::string_view& inner) {
  const std::size_t begin = pos_;
  if (pending_end_) {
    inner = {};
    return Skip();
  }
  if (auto s = Skip(); !s) return s;
  inner = doc_.substr(begin, markup_at_ - begin);
  return {};
}

Status XmlReader::ReadShortText(std::string_view& text) {
  const std::size_t depth = Depth();
  Token t;
  if (auto s = Next(t); !s) return s;
  if (t == Token::End) {
    text = {};
    return {};
  }
  scratch_.clear();
  if (t == Token::Text && raw_clean_) {
    // Nearly every value is one run of plain text, which is used where it stands.
    const std::string_view first = raw_;
    if (auto s = Next(t); !s) return s;
    if (t == Token::End) {
      text = first;
      return {};
    }
    scratch_.assign(first);
  }
  if (auto s = AppendTextFrom(t, depth, scratch_); !s) return s;
  text = scratch_;
  return {};
}

void AppendDecoded(std::string_view raw, std::string& out) { AppendDecodedTo(raw, out); }

void AppendAttributeValue(std::string_view raw, std::string& out) {
  for (std::size_t i = 0; i < raw.size();) {
    const char c = raw[i];
    if (c == '&') {
      if (std::size_t n = AppendReference(raw, i, out)) {
        i += n;
        continue;
      }
      out.push_back('&');
    } else if (c == '\r' || c == '\n' || c == '\t') {
      out.push_back(' ');
      if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      out.push_back(c);
    }
    ++i;
  }
}
void AppendDecoded(std::string_view raw, SecureBytes& out) { AppendDecodedTo(raw, out); }

std::string OwnText(pugi::xml_node element) {
  std::string out;
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
  }
  return out;
}

Result<int64_t> ParseInteger(std::string_view text) {
  if (text.empty()) return 0;
  std::string_view digits = TrimSpace(text);
  auto fail = [&](const char* cause) {
    return Fail(ErrorKind::Number, "parsing " + Quote(digits) + " as an integer: " + cause);
  };
  auto value = ParseDecimal(digits);
  if (!value) return fail(value.error() == NumberFault::Range ? "value out of range" : "invalid syntax");
  return *value;
}

Error ErrElementName(std::string_view expected, std::string_view found) {
  return Error(ErrorKind::Xml,
               "expected element type <" + std::string(expected) + "> but have <" + std::string(found) + ">");
}

}  // namespace kdbx
