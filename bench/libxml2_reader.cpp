// The document reader's interface served by libxml2's pull reader (xmlTextReader), built only for
// the benchmarks that measure it against our own reader (doc_bench_libxml2, tarnwick_libxml2).
// libxml2 decodes references and checks well-formedness itself; names, text and attributes are
// copied where its buffers would not outlive the next token.
#include <libxml/xmlreader.h>

#include "xml/reader.h"

namespace xml {

using base::ErrEOF, base::ErrorKind, base::Fail;

namespace {

xmlTextReaderPtr Handle(const std::shared_ptr<void>& p) { return static_cast<xmlTextReaderPtr>(p.get()); }

std::string_view View(const xmlChar* s) {
  return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

}  // namespace

Status XmlReader::SyntaxError(const char* what, std::size_t at) const {
  return Fail(Error(ErrorKind::Xml, std::string("xml: ") + what + " at byte " + std::to_string(at)));
}

Status XmlReader::TooDeepError() {
  too_deep_ = true;
  return Fail(Error(ErrorKind::Xml, "xml: elements nested deeper than " + std::to_string(kMaxXmlDepth) + " levels"));
}

Status XmlReader::Begin() {
  xmlTextReaderPtr r = xmlReaderForMemory(doc_.data(), static_cast<int>(doc_.size()), nullptr, "UTF-8",
                                          XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (r == nullptr) return SyntaxError("cannot start libxml2", 0);
  libxml2_ = std::shared_ptr<void>(r, [](void* p) { xmlFreeTextReader(static_cast<xmlTextReaderPtr>(p)); });
  raw_clean_ = true;
  while (true) {
    const int got = xmlTextReaderRead(r);
    if (got < 0) return SyntaxError("Error parsing document", 0);
    if (got == 0) return Fail(ErrEOF());
    if (xmlTextReaderNodeType(r) != XML_READER_TYPE_ELEMENT) continue;
    Token t;
    open_.clear();
    return Advance(t, true);  // takes the element already read
  }
}

// The element the reader stands on, as a Start: its names and attributes.
Status XmlReader::ReadStartTag(std::size_t) {
  xmlTextReaderPtr r = Handle(libxml2_);
  name_ = View(xmlTextReaderConstName(r));
  local_ = View(xmlTextReaderConstLocalName(r));
  empty_element_ = xmlTextReaderIsEmptyElement(r) == 1;
  attributes_.clear();
  attribute_text_.clear();
  if (xmlTextReaderHasAttributes(r) == 1) {
    while (xmlTextReaderMoveToNextAttribute(r) == 1) {
      attribute_text_.emplace_back(View(xmlTextReaderConstName(r)));
      attribute_text_.emplace_back(View(xmlTextReaderConstValue(r)));
    }
    xmlTextReaderMoveToElement(r);
    for (std::size_t i = 0; i < attribute_text_.size(); i += 2) {
      attributes_.push_back({attribute_text_[i], attribute_text_[i + 1]});
    }
  }
  if (open_.size() > kMaxXmlDepth) return TooDeepError();
  open_.push_back(name_);
  pending_end_ = empty_element_;
  return {};
}

Status XmlReader::Advance(Token& token, bool text) {
  xmlTextReaderPtr r = Handle(libxml2_);
  // Begin has read the document element already: the first call takes it.
  bool take_current = open_.empty() && name_.empty();
  while (true) {
    if (!take_current) {
      if (open_.empty()) return Fail(Error(ErrorKind::Xml, "xml: read past the end of the document element"));
      const int got = xmlTextReaderRead(r);
      if (got < 0) return SyntaxError("Error parsing document", 0);
      if (got == 0) return SyntaxError("Start-end tags mismatch", doc_.size());
    }
    take_current = false;
    switch (xmlTextReaderNodeType(r)) {
      case XML_READER_TYPE_ELEMENT:
        if (auto s = ReadStartTag(0); !s) return s;
        token = Token::Start;
        return {};
      case XML_READER_TYPE_END_ELEMENT:
        open_.pop_back();
        token = Token::End;
        return {};
      case XML_READER_TYPE_TEXT:
      case XML_READER_TYPE_WHITESPACE:
      case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
      case XML_READER_TYPE_CDATA: {
        if (!text) continue;
        const bool cdata = xmlTextReaderNodeType(r) == XML_READER_TYPE_CDATA;
        std::string& slot = token_text_[token_slot_];
        token_slot_ ^= 1;
        slot.assign(View(xmlTextReaderConstValue(r)));
        raw_ = slot;
        token = cdata ? Token::CData : Token::Text;
        return {};
      }
      default:
        continue;
    }
  }
}

Status XmlReader::SkipRaw(std::string_view& inner) {
  xmlChar* xml = pending_end_ ? nullptr : xmlTextReaderReadInnerXml(Handle(libxml2_));
  token_text_[0] = View(xml);
  xmlFree(xml);
  inner = token_text_[0];
  return Skip();
}

// libxml2 reads from a buffer of its own, so nothing is handed back as it goes.
void XmlReader::ReleaseAsRead(std::function<void(std::size_t)>) {}
void XmlReader::ReleaseRead() { next_release_ = SIZE_MAX; }

}  // namespace xml
