// Parsing into a pugixml DOM, and the text, number and raw-content readers of the record mapping.
#include "kdbx/xml.h"

#include <cstring>

#include "base/text.h"

namespace kdbx {
namespace {

// Everything is kept as written: white space, CDATA; comments and processing instructions are
// dropped; entities and character references resolved, line ends normalised as XML requires.
constexpr unsigned kParseFlags =
    pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol | pugi::parse_ws_pcdata | pugi::parse_declaration;

Error XmlError(std::string message) { return Error(ErrorKind::Xml, "xml: " + std::move(message)); }


struct ElementSpan {
  std::size_t contentBegin;  // after the start tag's ">"
  std::size_t contentEnd;    // at the end tag's "<"
  std::size_t end;           // after the end tag's ">"
};

// Where the element whose start tag begins at raw[lt] has its content and its end, by a scan of
// the markup. Hand-written because the DOM keeps no end positions.
std::optional<ElementSpan> FindElementSpan(std::string_view raw, std::size_t lt) {
  // Skips a tag from its "<" to after its ">", quoted attribute values included; reports "/>".
  auto skip_tag = [&](std::size_t i, bool& empty) -> std::size_t {
    char quote = 0;
    for (++i; i < raw.size(); ++i) {
      char c = raw[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        empty = raw[i - 1] == '/';
        return i + 1;
      }
    }
    return std::string_view::npos;
  };
  auto skip_past = [&](std::size_t i, std::string_view marker) -> std::size_t {
    std::size_t at = raw.find(marker, i);
    return at == std::string_view::npos ? at : at + marker.size();
  };
  if (lt >= raw.size() || raw[lt] != '<') return std::nullopt;
  bool empty = false;
  std::size_t i = skip_tag(lt, empty);
  if (i == std::string_view::npos) return std::nullopt;
  if (empty) return ElementSpan{i, i, i};
  const std::size_t begin = i;
  int depth = 1;
  while (true) {
    std::size_t at = raw.find('<', i);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = raw.substr(at);
    if (rest.starts_with("<!--")) {
      i = skip_past(at + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      i = skip_past(at + 9, "]]>");
    } else if (rest.starts_with("<?")) {
      i = skip_past(at + 2, "?>");
    } else if (rest.starts_with("</")) {
      i = skip_tag(at, empty);
      if (i != std::string_view::npos && --depth == 0) return ElementSpan{begin, at, i};
    } else {
      i = skip_tag(at, empty);
      if (!empty) ++depth;
    }
    if (i == std::string_view::npos) return std::nullopt;
  }
}

std::size_t StartTagOffset(pugi::xml_node element) {
  std::ptrdiff_t name_at = element.offset_debug();
  return name_at > 0 ? static_cast<std::size_t>(name_at - 1) : std::string_view::npos;
}

template <class Out>
void AppendOwnTextTo(pugi::xml_node element, Out& out) {
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata) continue;
    const char* v = child.value();
    out.insert(out.end(), v, v + std::strlen(v));
  }
}

// Records are read and freed recursively, so a document nested without bound would exhaust the
// stack; real databases nest a few dozen levels.
constexpr int kMaxDepth = 1000;

bool NestedTooDeep(pugi::xml_node root) {
  int depth = 0;
  pugi::xml_node n = root;
  while (n) {
    if (pugi::xml_node child = n.first_child()) {
      if (++depth > kMaxDepth) return true;
      n = child;
      continue;
    }
    while (n && n != root && !n.next_sibling()) {
      n = n.parent();
      --depth;
    }
    if (!n || n == root) break;
    n = n.next_sibling();
  }
  return false;
}

}  // namespace

Status XmlDocument::Parse(ByteView xml) {
  source_.raw = AsText(xml);
  buffer_.assign(xml.begin(), xml.end());
  pugi::xml_parse_result result =
      doc_.load_buffer_inplace(buffer_.data(), buffer_.size(), kParseFlags, pugi::encoding_utf8);
  if (!result && result.status != pugi::status_no_document_element && Root()) {
    // What follows the document element is not examined: read again up to its end when the fault
    // lies beyond it.
    auto span = FindElementSpan(source_.raw, StartTagOffset(Root()));
    if (span && static_cast<std::ptrdiff_t>(span->end) <= result.offset) {
      buffer_.assign(xml.begin(), xml.begin() + static_cast<std::ptrdiff_t>(span->end));
      result = doc_.load_buffer_inplace(buffer_.data(), buffer_.size(), kParseFlags, pugi::encoding_utf8);
    }
  }
  for (pugi::xml_node n = doc_.first_child(); n && n.type() != pugi::node_element; n = n.next_sibling()) {
    if (n.type() != pugi::node_declaration) continue;
    std::string_view version = n.attribute("version").value();
    if (!version.empty() && version != "1.0") {
      return Fail(XmlError("unsupported version " + Quote(version) + "; only version 1.0 is supported"));
    }
    std::string_view encoding = n.attribute("encoding").value();
    if (!encoding.empty() && AsciiLower(encoding) != "utf-8") {
      return Fail(XmlError("encoding " + Quote(encoding) + " declared; only UTF-8 is supported"));
    }
  }
  if (result.status == pugi::status_no_document_element || (result && !Root())) return Fail(ErrEOF());
  if (!result) {
    return Fail(XmlError(std::string(result.description()) + " at byte " + std::to_string(result.offset)));
  }
  if (NestedTooDeep(Root())) return Fail(XmlError("elements nested deeper than " + std::to_string(kMaxDepth) + " levels"));
  return {};
}

std::string_view LocalName(pugi::xml_node element) {
  std::string_view name = element.name();
  if (auto colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return name;
}

void AppendOwnText(pugi::xml_node element, std::string& out) { AppendOwnTextTo(element, out); }
void AppendOwnText(pugi::xml_node element, SecureBytes& out) { AppendOwnTextTo(element, out); }

std::string OwnText(pugi::xml_node element) {
  pugi::xml_node first = element.first_child();
  // Nearly every element holds one piece of text, which needs no concatenation.
  if (first && !first.next_sibling() && first.type() == pugi::node_pcdata) return first.value();
  std::string out;
  AppendOwnText(element, out);
  return out;
}

std::string_view InnerXML(pugi::xml_node element, const XmlSource& source) {
  auto span = FindElementSpan(source.raw, StartTagOffset(element));
  if (!span) return {};
  return source.raw.substr(span->contentBegin, span->contentEnd - span->contentBegin);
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
