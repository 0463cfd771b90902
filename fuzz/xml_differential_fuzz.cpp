// Fuzz target: our XML reader against libxml2's on the same bytes. They must agree on whether the
// document is well formed up to the end of its document element and, when it is, on every
// element's name, attributes (sorted by name) and own text, in document order. Fails (aborts) on
// any disagreement.
//
// Passed over, as documents the two readers are not meant to agree on: a "&" that starts neither
// one of the five entities nor a character reference (kept as written by our reader, refused by
// libxml2), "<!DOCTYPE" without the white space XML requires after it (which libxml2 takes), a
// name of more than one ":" (no name of the namespaces recommendation, which libxml2 refuses or
// takes apart depending on what follows the second one), and
// what our reader refuses by its own rule (a version other than 1.0, an encoding other than
// UTF-8, an internal subset, nesting beyond its bound).
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xml/reader.h"

namespace {

struct Element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;
  bool operator==(const Element&) const = default;
};

struct Reading {
  bool well_formed = false;
  bool namespaces_well_formed = true;  // libxml2 found no namespace fault
  std::vector<Element> elements;  // in the order their end tags come
};

// Whether every "&" of the input starts an entity reference to one of the five, or "&#".
bool ReferencesAreOnlyThePredefined(std::string_view doc) {
  for (std::size_t amp = doc.find('&'); amp != std::string_view::npos; amp = doc.find('&', amp + 1)) {
    std::string_view rest = doc.substr(amp + 1);
    if (rest.starts_with('#')) continue;
    if (!rest.starts_with("lt;") && !rest.starts_with("gt;") && !rest.starts_with("amp;") &&
        !rest.starts_with("apos;") && !rest.starts_with("quot;")) {
      return false;
    }
  }
  return true;
}

// Our reader; skip is set when the input is one of the kinds passed over. end is where its
// document element ended.
Reading Ours(std::string_view doc, bool& skip, std::size_t& end) {
  Reading out;
  xml::XmlReader r(doc);
  std::vector<Element> open;
  auto colons = [&](std::string_view name) {
    if (std::count(name.begin(), name.end(), ':') > 1) skip = true;
  };
  auto start = [&] {
    colons(r.Name());
    Element e{std::string(r.Name()), {}, {}};
    for (const auto& a : r.Attributes()) {
      colons(a.name);
      std::string value;
      xml::AppendAttributeValue(a.raw, value);
      e.attributes.emplace_back(std::string(a.name), std::move(value));
    }
    std::sort(e.attributes.begin(), e.attributes.end());
    open.push_back(std::move(e));
  };
  auto fail = [&](const base::Status& s) {
    const std::string& m = s.error().message();
    skip = skip || r.TooDeep() || m.find("internal subset") != std::string::npos ||
           m.find("only version 1.0") != std::string::npos || m.find("only UTF-8") != std::string::npos;
    return out;
  };
  if (auto s = r.Begin(); !s) return fail(s);
  start();
  xml::XmlReader::Token t;
  while (!open.empty()) {
    if (auto s = r.Next(t); !s) return fail(s);
    switch (t) {
      case xml::XmlReader::Token::Start:
        start();
        break;
      case xml::XmlReader::Token::End:
        out.elements.push_back(std::move(open.back()));
        open.pop_back();
        break;
      default:
        r.AppendToken(t, open.back().text);
    }
  }
  end = r.Position();
  out.well_formed = true;
  return out;
}

std::string Text(const xmlChar* s) { return s == nullptr ? std::string() : reinterpret_cast<const char*>(s); }

std::string QualifiedName(const xmlChar* prefix, const xmlChar* name) {
  return prefix == nullptr ? Text(name) : Text(prefix) + ":" + Text(name);
}

// A namespace declaration's value as the document means it. libxml2 keeps it as the parser left
// it, with every "&" (from "&amp;" or "&#38;") written as "&#38;", where it decodes other attributes.
std::string NamespaceValue(const xmlChar* href) {
  std::string out = Text(href);
  for (std::size_t at = out.find("&#38;"); at != std::string::npos; at = out.find("&#38;", at + 1)) {
    out.replace(at, 5, "&");
  }
  return out;
}

// Elements after their children, as our reader ends them.
void Walk(xmlNodePtr node, std::vector<Element>& out) {
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    Element e{QualifiedName(node->ns ? node->ns->prefix : nullptr, node->name), {}, {}};
    for (xmlNsPtr ns = node->nsDef; ns != nullptr; ns = ns->next) {
      e.attributes.emplace_back(ns->prefix ? "xmlns:" + Text(ns->prefix) : "xmlns", NamespaceValue(ns->href));
    }
    for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next) {
      xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
      e.attributes.emplace_back(QualifiedName(a->ns ? a->ns->prefix : nullptr, a->name), Text(value));
      xmlFree(value);
    }
    std::sort(e.attributes.begin(), e.attributes.end());
    for (xmlNodePtr c = node->children; c != nullptr; c = c->next) {
      if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content != nullptr) {
        e.text += Text(c->content);
      }
    }
    Walk(node->children, out);
    out.push_back(std::move(e));
  }
}

// libxml2's own parse of the whole input at once (its pull reader parses in chunks, and in 2.9
// refuses some well-formed documents type declarations at a chunk's edge).
Reading Libxml2(std::string_view doc) {
  Reading out;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) return out;
  xmlDocPtr d = xmlCtxtReadMemory(ctxt, doc.data(), static_cast<int>(doc.size()), nullptr, "UTF-8",
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
  out.namespaces_well_formed = ctxt->nsWellFormed != 0;
  xmlFreeParserCtxt(ctxt);
  if (d == nullptr) return out;
  Walk(d->children, out.elements);
  out.well_formed = xmlDocGetRootElement(d) != nullptr;
  xmlFreeDoc(d);
  return out;
}

void Silent(void*, const char*, ...) {}

void Report(std::string_view doc, const Reading& ours, const Reading& theirs) {
  std::fprintf(stderr, "disagreement: ours %s, libxml2 %s, %zu and %zu elements\n",
               ours.well_formed ? "well formed" : "refused", theirs.well_formed ? "well formed" : "refused",
               ours.elements.size(), theirs.elements.size());
  for (std::size_t i = 0; i < std::min(ours.elements.size(), theirs.elements.size()); ++i) {
    if (!(ours.elements[i] == theirs.elements[i])) {
      std::fprintf(stderr, "first differing element %zu: <%s> %zu bytes of text against <%s> %zu\n", i,
                   ours.elements[i].name.c_str(), ours.elements[i].text.size(), theirs.elements[i].name.c_str(),
                   theirs.elements[i].text.size());
      break;
    }
  }
  std::fprintf(stderr, "input: %.*s\n", static_cast<int>(std::min<std::size_t>(doc.size(), 400)), doc.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    xmlInitParser();
    xmlSetGenericErrorFunc(nullptr, Silent);
    return true;
  }();
  (void)quiet;
  // libxml2 takes lengths as int; documents this long say nothing a short one would not.
  if (size > (1u << 20)) return 0;
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  if (!ReferencesAreOnlyThePredefined(doc)) return 0;
  for (std::size_t at = doc.find("<!DOCTYPE"); at != std::string_view::npos; at = doc.find("<!DOCTYPE", at + 1)) {
    const char after = at + 9 < doc.size() ? doc[at + 9] : ' ';
    if (after != ' ' && after != '\t' && after != '\n' && after != '\r') return 0;
  }
  bool skip = false;
  std::size_t end = doc.size();
  const Reading ours = Ours(doc, skip, end);
  if (skip) return 0;
  // What follows our document element is never read, so libxml2 reads only up to there.
  const Reading theirs = Libxml2(ours.well_formed ? doc.substr(0, end) : doc);
  // We compare names whole and know no namespaces; where libxml2 finds a namespace fault (an
  // unbound prefix, xmlns:x="") its tree drops or renames what we keep, which no KeePass file holds.
  if (!theirs.namespaces_well_formed) return 0;
  if (ours.well_formed != theirs.well_formed || (ours.well_formed && ours.elements != theirs.elements)) {
    Report(doc, ours, theirs);
  }
  return 0;
}
