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
enum CharClass : uint8_t { kSpace = 1, kNameStart = 2, kName = 4, kColon = 8 };

constexpr std::array<uint8_t, 256> MakeClasses() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
    if (start) t[c] |= kNameStart | kName;
    if ((c >= '0' && c <= '9') || c == '-' || c == '.') t[c] |= kName;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') t[c] |= kSpace;
    if (c == ':') t[c] |= kColon;
  }
  return t;
}
constexpr auto kClasses = MakeClasses();

bool IsSpace(char c) { return kClasses[static_cast<unsigned char>(c)] & kSpace; }
bool IsNameStart(char c) { return kClasses[static_cast<unsigned char>(c)] & kNameStart; }
bool IsNameChar(char c) { return kClasses[static_cast<unsigned char>(c)] & kName; }

// Where the next "<" is from position from on, or the end; special tells whether a byte that
// decoding changes ("&", a carriage return) lies before it, so a clean value needs no second pass.
// Most runs are short (indentation, a value): sixteen bytes are compared at once, and a long run
// is left to memchr.
std::size_t FindLessThan(std::string_view doc, std::size_t from, bool& special) {
  const std::size_t n = doc.size();
  const std::size_t start = from;
#if defined(__SSE2__)
  if (from + 16 <= n) {
    const __m128i lt = _mm_set1_epi8('<'), amp = _mm_set1_epi8('&'), cr = _mm_set1_epi8('\r');
    unsigned seen = 0;
    for (int block = 0; block < 4 && from + 16 <= n; ++block, from += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(doc.data() + from));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lt)));
      const auto odd = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, amp), _mm_cmpeq_epi8(bytes, cr))));
      if (mask != 0) {
        const unsigned at = static_cast<unsigned>(__builtin_ctz(mask));
        special = seen != 0 || (odd & ((1u << at) - 1)) != 0;
        return from + at;
      }
      seen |= odd;
    }
  }
#endif
  const std::size_t near = std::min(n, from + 16);
  while (from < near && doc[from] != '<') ++from;
  if (from == near && from != n) {
    const void* lt = std::memchr(doc.data() + from, '<', n - from);
    from = lt == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(lt) - doc.data());
  }
  special = FindSpecial(doc.substr(start, from - start)) != std::string_view::npos;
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

// The reference at raw[amp] ("&" up to ";"): appends what it stands for and returns its length,
// or 0 when it is none of the five entities or a valid character reference (then "&" is kept).
template <class Out>
std::size_t AppendReference(std::string_view raw, std::size_t amp, Out& out) {
  const std::size_t semi = raw.find(';', amp + 1);
  if (semi == std::string_view::npos || semi - amp > 12) return 0;
  std::string_view ref = raw.substr(amp + 1, semi - amp - 1);
  char c = 0;
  if (ref == "lt") c = '<';
  else if (ref == "gt") c = '>';
  else if (ref == "amp") c = '&';
  else if (ref == "apos") c = '\'';
  else if (ref == "quot") c = '"';
  if (c != 0) {
    out.push_back(static_cast<typename Out::value_type>(c));
    return semi - amp + 1;
  }
  if (ref.size() < 2 || ref[0] != '#') return 0;
  const bool hex = ref[1] == 'x';
  std::string_view digits = ref.substr(hex ? 2 : 1);
  uint32_t cp = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || cp == 0 || cp > 0x10FFFF) return 0;
  AppendUtf8(cp, out);
  return semi - amp + 1;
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
  while (true) {
    const std::size_t lt = doc_.find('<', pos_);
    if (lt == std::string_view::npos) return Fail(ErrEOF());  // text outside any element is not read
    std::string_view rest = doc_.substr(lt);
    if (rest.starts_with("<?")) {
      if (auto s = SkipDeclaration(lt, true); !s) return s;
    } else if (rest.starts_with("<!--")) {
      const std::size_t end = doc_.find("-->", lt + 4);
      if (end == std::string_view::npos) return SyntaxError("Error parsing comment", lt);
      pos_ = end + 3;
    } else if (rest.starts_with("<![CDATA[")) {
      const std::size_t end = doc_.find("]]>", lt + 9);
      if (end == std::string_view::npos) return SyntaxError("Error parsing CDATA section", lt);
      pos_ = end + 3;
    } else if (rest.starts_with("<!")) {
      if (auto s = SkipDoctype(lt); !s) return s;
    } else if (rest.starts_with("</")) {
      return SyntaxError("Start-end tags mismatch", lt);
    } else {
      return ReadStartTag(lt);
    }
  }
}

// A processing instruction; in the prolog, "<?xml" is the declaration, whose version and
// encoding are checked.
Status XmlReader::SkipDeclaration(std::size_t lt, bool prolog) {
  const std::size_t end = doc_.find("?>", lt + 2);
  if (end == std::string_view::npos) return SyntaxError("Error parsing document declaration/processing instruction", lt);
  pos_ = end + 2;
  std::string_view body = doc_.substr(lt + 2, end - lt - 2);
  if (!prolog || !body.starts_with("xml") || (body.size() > 3 && !IsSpace(body[3]))) return {};
  std::size_t i = 3;
  while (true) {
    while (i < body.size() && IsSpace(body[i])) ++i;
    if (i == body.size()) return {};
    const std::size_t name_at = i;
    while (i < body.size() && IsNameChar(body[i])) ++i;
    std::string_view name = body.substr(name_at, i - name_at);
    while (i < body.size() && IsSpace(body[i])) ++i;
    if (name.empty() || i == body.size() || body[i] != '=') {
      return SyntaxError("Error parsing document declaration/processing instruction", lt);
    }
    ++i;
    while (i < body.size() && IsSpace(body[i])) ++i;
    if (i == body.size() || (body[i] != '"' && body[i] != '\'')) {
      return SyntaxError("Error parsing document declaration/processing instruction", lt);
    }
    const std::size_t close = body.find(body[i], i + 1);
    if (close == std::string_view::npos) {
      return SyntaxError("Error parsing document declaration/processing instruction", lt);
    }
    std::string_view value = body.substr(i + 1, close - i - 1);
    i = close + 1;
    if (name == "version" && !value.empty() && value != "1.0") {
      return Fail(XmlError("unsupported version " + Quote(value) + "; only version 1.0 is supported"));
    }
    if (name == "encoding" && !value.empty() && AsciiLower(value) != "utf-8") {
      return Fail(XmlError("encoding " + Quote(value) + " declared; only UTF-8 is supported"));
    }
  }
}

// "<!DOCTYPE ...>", with an internal subset in brackets and quoted literals.
Status XmlReader::SkipDoctype(std::size_t lt) {
  if (!doc_.substr(lt).starts_with("<!DOCTYPE")) return SyntaxError("Unrecognized tag", lt);
  int brackets = 0;
  for (std::size_t i = lt + 9; i < doc_.size(); ++i) {
    const char c = doc_[i];
    if (c == '"' || c == '\'') {
      i = doc_.find(c, i + 1);
      if (i == std::string_view::npos) break;
    } else if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      --brackets;
    } else if (c == '>' && brackets <= 0) {
      pos_ = i + 1;
      return {};
    }
  }
  return SyntaxError("Error parsing document type declaration", lt);
}

Status XmlReader::ReadStartTag(std::size_t lt) {
  std::size_t i = lt + 1;
  const std::size_t n = doc_.size();
  if (i >= n || !IsNameStart(doc_[i])) return SyntaxError("Unrecognized tag", lt);
  const std::size_t name_at = i;
  // The classes seen are gathered on the way, so the prefix is looked for only in a name with ":".
  uint8_t seen = 0;
  for (uint8_t c; i < n && ((c = kClasses[static_cast<unsigned char>(doc_[i])]) & kName); ++i) seen |= c;
  // Kept in a local as well: the stack push below would otherwise reload the member just stored,
  // a load that store forwarding cannot serve.
  const std::string_view name = doc_.substr(name_at, i - name_at);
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
    while (i < n && IsNameChar(doc_[i])) ++i;
    std::string_view attr_name = doc_.substr(attr_at, i - attr_at);
    while (i < n && IsSpace(doc_[i])) ++i;
    if (i >= n || doc_[i] != '=') return SyntaxError("Error parsing element attribute", i);
    ++i;
    while (i < n && IsSpace(doc_[i])) ++i;
    if (i >= n || (doc_[i] != '"' && doc_[i] != '\'')) return SyntaxError("Error parsing element attribute", i);
    const std::size_t close = doc_.find(doc_[i], i + 1);
    if (close == std::string_view::npos) return SyntaxError("Error parsing element attribute", i);
    attributes_.push_back({attr_name, doc_.substr(i + 1, close - i - 1)});
    i = close + 1;
  }
  pos_ = i;
  // Records are read and freed recursively, so nesting without bound would exhaust the stack;
  // real databases nest a few dozen levels.
  if (open_.size() > kMaxXmlDepth) return TooDeepError();
  open_.push_back(name);
  pending_end_ = self_closing;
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
      bool special = false;
      const std::size_t end = FindLessThan(doc_, pos_, special);
      if (!text) {
        pos_ = end;
        continue;
      }
      raw_ = doc_.substr(pos_, end - pos_);
      raw_clean_ = !special;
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
        const std::size_t end = doc_.find("-->", lt + 4);
        if (end == std::string_view::npos) return SyntaxError("Error parsing comment", lt);
        pos_ = end + 3;
        continue;
      }
      if (rest.starts_with("<![CDATA[")) {
        const std::size_t end = doc_.find("]]>", lt + 9);
        if (end == std::string_view::npos) return SyntaxError("Error parsing CDATA section", lt);
        raw_ = doc_.substr(lt + 9, end - lt - 9);
        pos_ = end + 3;
        if (!text) continue;
        token = Token::CData;
        return {};
      }
      return SyntaxError("Unrecognized tag", lt);
    }
    if (next == '?') {
      if (auto s = SkipDeclaration(lt, false); !s) return s;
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
