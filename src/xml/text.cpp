// Character data and attribute values decoded, the readers of an element's text and of its
// skipping (over the token reader, whichever serves it), and the number reader of the mapping.
#include <cstring>
#include <type_traits>

#include "base/text.h"
#include "xml/chars.h"
#include "xml/reader.h"

namespace xml {

using base::ErrorKind, base::Fail, base::NumberFault, base::ParseDecimal, base::Quote, base::SecureBytes,
      base::TrimSpace;

namespace {

// Where raw, from position from on, first holds a byte that decoding changes ("&" or a carriage
// return), or npos. A plain loop: find_first_of calls memchr on its set once per byte.
std::size_t FindSpecial(std::string_view raw, std::size_t from = 0) {
  for (std::size_t i = from; i < raw.size(); ++i) {
    if (raw[i] == '&' || raw[i] == '\r') return i;
  }
  return std::string_view::npos;
}
// Appends bytes as they stand; for a wiping buffer as one copy, where a range insert through its
// allocator would construct byte by byte.
template <class Out>
void AppendRaw(std::string_view raw, Out& out) {
  if constexpr (std::is_same_v<Out, SecureBytes>) {
    if (raw.empty()) return;
    const std::size_t at = out.size();
    out.resize(at + raw.size());
    std::memcpy(out.data() + at, raw.data(), raw.size());
  } else {
    out.insert(out.end(), raw.begin(), raw.end());
  }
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

template <class Out>
void XmlReader::AppendToken(Token token, Out& out) const {
  if ((token == Token::Text && raw_clean_) ||
      (token == Token::CData && raw_.find('\r') == std::string_view::npos)) {
    AppendRaw(raw_, out);
  } else if (token == Token::Text) {
    AppendDecodedTo(raw_, out);
  } else {
    // CDATA resolves no references; only its line ends are normalised.
    for (std::size_t i = 0; i < raw_.size(); ++i) {
      if (raw_[i] != '\r') {
        out.push_back(static_cast<typename Out::value_type>(raw_[i]));
      } else {
        out.push_back('\n');
        if (i + 1 < raw_.size() && raw_[i + 1] == '\n') ++i;
      }
    }
  }
}

Status XmlReader::Skip() {
  const std::size_t depth = Depth();
  Token t;
  while (true) {
    if (auto s = Step(t, false); !s) return s;
    if (t == Token::End && Depth() < depth) return {};
  }
}

template <class Out>
Status XmlReader::ReadText(Out& out) {
  out.clear();
  const std::size_t depth = Depth();
  Token t;
  if (auto s = Step(t, true); !s) return s;
  return AppendTextFrom(t, depth, out);
}

template <class Out>
Status XmlReader::AppendTextFrom(Token t, std::size_t depth, Out& out) {
  while (true) {
    switch (t) {
      case Token::End:
        if (Depth() < depth) return {};
        break;
      case Token::Start:
        if (auto s = Skip(); !s) return s;
        break;
      default:
        AppendToken(t, out);
    }
    if (auto s = Step(t, true); !s) return s;
  }
}

Status XmlReader::ReadShortText(std::string_view& text) {
  const std::size_t depth = Depth();
  Token t;
  if (auto s = Step(t, true); !s) return s;
  if (t == Token::End) {
    text = {};
    return {};
  }
  scratch_.clear();
  if (t == Token::Text && raw_clean_) {
    // Nearly every value is one run of plain text, which is used where it stands.
    const std::string_view first = raw_;
    if (auto s = Step(t, true); !s) return s;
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

template Status XmlReader::ReadText(std::string&);
template Status XmlReader::ReadText(SecureBytes&);
template void XmlReader::AppendToken(Token, std::string&) const;
template void XmlReader::AppendToken(Token, SecureBytes&) const;

}  // namespace xml
