// The token reader over a document's bytes.
//
// Hand-written rather than libxml2's pull reader (xmlTextReader), measured behind this same
// interface (bench/libxml2_reader.cpp): with it, reading a 5,001-entry document took about 4 times
// as long (doc_bench: 76 against 17 ms) and a cached listing of 5,001 entries 2.2 times as long
// (bench/doc_process.py: 70 against 32 ms). A DOM library's parse would cost several times the
// memory of the text besides, where records are read straight from the bytes.
#include "xml/reader.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/text.h"
#include "xml/chars.h"

namespace xml {

using base::AsciiLower, base::ErrEOF, base::ErrorKind, base::Fail, base::Quote;

namespace {

Error XmlError(std::string message) { return Error(ErrorKind::Xml, "xml: " + std::move(message)); }

[[gnu::cold, gnu::noinline]] Status PastEndError() {
  return Fail(XmlError("read past the end of the document element"));
}

// Where the next "<" is from position from on, or the end; special tells whether a byte that asks
// for a second look ("&", a carriage return, "]") lies before it, so a clean value needs none.
// Most runs are short (indentation, a value): sixteen bytes are compared at once, and a long run
// is left to memchr.
std::size_t FindLessThan(std::string_view doc, std::size_t from, bool& special) {
  const std::size_t n = doc.size();
  unsigned seen = 0;  // what the blocks compared at once found before the tail
#if defined(__SSE2__)
  if (from + 16 <= n) {
    const __m128i lt = _mm_set1_epi8('<'), amp = _mm_set1_epi8('&'), cr = _mm_set1_epi8('\r');
    const __m128i bracket = _mm_set1_epi8(']');
    for (int block = 0; block < 4 && from + 16 <= n; ++block, from += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(doc.data() + from));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lt)));
      const auto odd = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(bytes, amp), _mm_cmpeq_epi8(bytes, cr)), _mm_cmpeq_epi8(bytes, bracket))));
      if (mask != 0) {
        const unsigned at = static_cast<unsigned>(__builtin_ctz(mask));
        special = seen != 0 || (odd & ((1u << at) - 1)) != 0;
        return from + at;
      }
      seen |= odd;
    }
  }
#endif
  // Only the bytes that the blocks did not compare are classified here.
  const std::size_t tail = from;
  const std::size_t near = std::min(n, from + 16);
  while (from < near && doc[from] != '<') ++from;
  if (from == near && from != n) {
    const void* lt = std::memchr(doc.data() + from, '<', n - from);
    from = lt == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(lt) - doc.data());
  }
  uint8_t classes = 0;
  for (std::size_t i = tail; i < from; ++i) classes |= kClasses[static_cast<unsigned char>(doc[i])];
  special = seen != 0 || (classes & kSpecial) != 0;
  return from;
}

}  // namespace

Status XmlReader::SyntaxError(const char* what, std::size_t at) const {
  if (illegal_at_ != std::string_view::npos) what = "Invalid character", at = illegal_at_;
  return Fail(XmlError(std::string(what) + " at byte " + std::to_string(at)));
}

Status XmlReader::TooDeepError() {
  too_deep_ = true;
  return Fail(XmlError("elements nested deeper than " + std::to_string(kMaxXmlDepth) + " levels"));
}

void XmlReader::ReleaseAsRead(std::function<void(std::size_t)> release) {
  release_ = std::move(release);
  next_release_ = release_ ? pos_ : SIZE_MAX;
}

// Between tokens: the latest token's views are spent by the call that brought us here.
void XmlReader::ReleaseRead() {
  constexpr std::size_t kStep = 64 << 10;
  const char* done = doc_.data() + pos_;
  auto released = [&](std::string_view v) { return v.data() >= doc_.data() && v.data() < done; };
  for (std::string_view& name : open_) {
    if (!released(name)) continue;
    const bool latest = name.data() == name_.data();
    name = kept_names_.emplace_back(name);
    if (latest) {
      name_ = name;
      local_ = name.substr(name.size() - local_.size());
    }
  }
  release_(pos_);
  next_release_ = pos_ + kStep;
}

Status XmlReader::Begin() {
  if (doc_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
  // Every character of the document must be one XML allows: checked in one pass over the bytes,
  // cheaper than a check of each piece. The document is read as if it ended before the first
  // fault, so that a fault after the document element changes nothing, and one before its end
  // makes reading fail there, reported as the fault.
  illegal_at_ = FindIllegalChar(doc_);
  if (illegal_at_ != std::string_view::npos) doc_ = doc_.substr(0, illegal_at_);
  if (doc_.substr(pos_).starts_with("<?xml") && pos_ + 5 < doc_.size() && IsSpace(doc_[pos_ + 5])) {
    if (auto s = ReadDeclaration(pos_); !s) return s;
  }
  bool doctype_seen = false;
  while (true) {
    // Only white space, comments, instructions and one document type stand before the element.
    std::size_t lt = pos_;
    while (lt < doc_.size() && IsSpace(doc_[lt])) ++lt;
    if (lt == doc_.size()) return illegal_at_ == std::string_view::npos ? Fail(ErrEOF()) : SyntaxError("", lt);
    if (doc_[lt] != '<') {
      if (doc_.find('<', lt) == std::string_view::npos && illegal_at_ == std::string_view::npos) {
        return Fail(ErrEOF());  // no element at all
      }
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
  pos_ = end + 2;
  return {};
}

// A comment, which holds no "--" and legal characters only.
Status XmlReader::SkipComment(std::size_t lt) {
  const std::size_t end = doc_.find("--", lt + 4);
  if (end == std::string_view::npos || end + 2 >= doc_.size() || doc_[end + 2] != '>') {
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
    if (close == std::string_view::npos) return false;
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

// A run of text or an attribute value that holds a special byte: "]]>" may not stand in text, and
// a character reference must name a character XML allows.
Status XmlReader::CheckRun(std::size_t at, std::size_t end, bool text) const {
  std::string_view run = doc_.substr(at, end - at);
  if (text) {
    if (std::size_t cdata_end = run.find("]]>"); cdata_end != std::string_view::npos) {
      return SyntaxError("\"]]>\" in character data", at + cdata_end);
    }
  }
  for (std::size_t amp = run.find('&'); amp != std::string_view::npos; amp = run.find('&', amp + 1)) {
    if (ParseReference(run, amp).kind == Reference::kBadChar) return SyntaxError("Invalid character reference", at + amp);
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
    if (value_seen & kSpecial) {
      if (auto s = CheckRun(i + 1, close, false); !s) return s;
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
      bool special = false;
      const std::size_t end = FindLessThan(doc_, pos_, special);
      if (special) {
        if (auto s = CheckRun(pos_, end, true); !s) return s;
      }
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
        if (auto s = SkipComment(lt); !s) return s;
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
      if (auto s = SkipInstruction(lt); !s) return s;
      continue;
    }
    if (auto s = ReadStartTag(lt); !s) return s;
    token = Token::Start;
    return {};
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

}  // namespace xml
