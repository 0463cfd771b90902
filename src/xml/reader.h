// The XML token reader of the record mapping, and its text, number and raw-content readers.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/errors.h"
#include "xml/fwd.h"

namespace xml {

using base::Error, base::Result, base::Status;

class XmlReader {
 public:
  enum class Token : uint8_t { Start, End, Text, CData };
  struct Attribute {
    std::string_view name;  // namespace prefix included
    std::string_view raw;   // between the quotes, references unresolved
  };

  explicit XmlReader(std::string_view document) : doc_(document), pos_(0) {}

  // Reads up to and including the document element's start tag. Fails with "EOF" when there is
  // no element, and on a declaration naming a version other than 1.0 or an encoding other than
  // UTF-8.
  Status Begin();
  // The next token inside the open elements; a self-closing tag gives Start, then End. Fails on
  // markup that is not well formed and on input that ends inside an element.
  Status Next(Token& token) {
    if (pos_ >= next_release_) [[unlikely]] ReleaseRead();
    return Step(token, true);
  }
  // The same, passing over character data (Text and CData), for a reader that reads none of it.
  Status NextTag(Token& token) {
    if (pos_ >= next_release_) [[unlikely]] ReleaseRead();
    return Step(token, false);
  }
  // From now on, release(n) is called every 64 KiB or so as reading goes on, from Next and NextTag
  // only (the readers of a whole element hold views into it while they read): the document's
  // first n bytes are done with, and no view into them is held or handed out any more (the names
  // of the elements still open are copied first). A large document can so give back its memory
  // while the records read from it grow.
  void ReleaseAsRead(std::function<void(std::size_t)> release);

  // Of the latest Start: its name (prefix included) and attributes.
  std::string_view Name() const { return name_; }
  std::string_view Local() const { return local_; }  // the name without its prefix
  const std::vector<Attribute>& Attributes() const { return attributes_; }
  // Of the latest Text or CData: the raw characters, references unresolved.
  std::string_view Raw() const { return raw_; }
  // Elements open, the document element included.
  std::size_t Depth() const { return open_.size(); }
  // Whether reading failed for elements nested too deep.
  bool TooDeep() const { return too_deep_; }
  // How many bytes of the document reading has passed.
  std::size_t Position() const { return pos_; }

  // Consumes the rest of the element whose Start was the latest token, through its end tag.
  Status Skip();
  // The same, giving back the element's content between its tags byte for byte as it stands.
  Status SkipRaw(std::string_view& inner);
  // The same, appending the element's own character data (references resolved, CDATA included,
  // line ends normalised, nested elements' text left out) to out, which is cleared first. Out is
  // std::string or SecureBytes.
  template <class Out>
  Status ReadText(Out& out);
  // The same for a short value: a view into the document when the text needs no decoding, else
  // into the reader's own buffer; either lasts until the next call.
  Status ReadShortText(std::string_view& text);
  // Appends the latest Text or CData token, decoded; Out as for ReadText.
  template <class Out>
  void AppendToken(Token token, Out& out) const;

 private:
  // ReadText's loop from token t on, t already read, for the element whose content began at depth.
  template <class Out>
  Status AppendTextFrom(Token t, std::size_t depth, Out& out);
  // A self-closing tag's End, inline: every empty value is one.
  Status PendingEnd(Token& token) {
    pending_end_ = false;
    open_.pop_back();
    token = Token::End;
    return {};
  }
  // The next token, never releasing: what the readers of a whole element go through.
  Status Step(Token& token, bool text) { return pending_end_ ? PendingEnd(token) : Advance(token, text); }
  Status Advance(Token& token, bool text);
  void ReleaseRead();
  Status ReadStartTag(std::size_t lt);
  Status ReadEndTag(std::size_t lt);
  Status ReadDeclaration(std::size_t lt);
  Status SkipInstruction(std::size_t lt);
  Status SkipComment(std::size_t lt);
  Status SkipDoctype(std::size_t lt);
  Status CheckRun(std::size_t at, std::size_t end, bool text) const;
  Status CheckUniqueAttributes(std::size_t lt) const;
  // The failures, out of line and cold so that the token loop's hot paths stay small.
  [[gnu::cold, gnu::noinline]] Status SyntaxError(const char* what, std::size_t at) const;
  [[gnu::cold, gnu::noinline]] Status TooDeepError();

  std::string_view doc_;
  std::size_t pos_;
  std::string_view name_, local_, raw_;
  std::vector<Attribute> attributes_;
  std::vector<std::string_view> open_;
  std::size_t markup_at_ = 0;  // where the latest tag, comment or instruction began
  std::size_t illegal_at_ = std::string_view::npos;  // the first byte of no allowed character
  std::string scratch_;
  bool pending_end_ = false;  // a self-closing tag's End is still to come
  bool raw_clean_ = false;    // the latest Text holds no "&" and no carriage return
  bool too_deep_ = false;
  std::function<void(std::size_t)> release_;
  std::size_t next_release_ = SIZE_MAX;
  std::deque<std::string> kept_names_;  // open elements' names moved out of released bytes
#if defined(TARNWICK_XML_LIBXML2)
  // The alternative measured against this reader (bench/libxml2_reader.cpp): libxml2's pull
  // reader behind the same interface, with the text and attributes it hands out held here.
  std::shared_ptr<void> libxml2_;
  std::vector<std::string> attribute_text_;
  std::string token_text_[2];
  int token_slot_ = 0;
  bool empty_element_ = false;
#endif
};

inline constexpr std::size_t kMaxXmlDepth = 1000;

// The name without its namespace prefix.
inline std::string_view LocalName(std::string_view name) {
  if (auto colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return name;
}
// An attribute value as XML reads it: references resolved, and each white-space character, a
// carriage return and line feed together, read as one space.
void AppendAttributeValue(std::string_view raw, std::string& out);
inline bool IsCleanAttribute(std::string_view raw) {
  return raw.find_first_of("&\r\n\t") == std::string_view::npos;
}
// White space trimmed, then an optionally signed base-10 64-bit number; no characters give 0.
Result<int64_t> ParseInteger(std::string_view text);
// "expected element type <A> but have <B>"
Error ErrElementName(std::string_view expected, std::string_view found);

}  // namespace xml
