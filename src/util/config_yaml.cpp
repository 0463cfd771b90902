// The flat YAML mapping of the configuration: read from yaml-cpp's parser events, so that an alias
// is refused as it is met instead of expanded, and written with its emitter.
#include "util/config_yaml.h"

#include <algorithm>
#include <optional>
#include <sstream>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>
#include <yaml-cpp/yaml.h>

#include "base/text.h"

namespace util {
namespace {

// Thrown by the event handler to stop the parser at the first thing the configuration refuses;
// it never leaves ParseFlatMapping.
struct Refusal {
  YAML::Mark mark;
  std::string what;
};

// Builds the mapping from the parser's events: the document, one mapping, and in it a scalar
// key and then a scalar or null value, over and over.
class FlatHandler : public YAML::EventHandler {
 public:
  explicit FlatHandler(std::string_view text) : text_(text) {}

  FlatMapping values;

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    CheckAnchor(mark, anchor);
    if (depth_ == 0) return;  // an empty document
    if (!key_) throw Refusal{mark, "a key is empty"};
    values[*key_] = ConfigValue{"", true, true};
    key_.reset();
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t) override {
    throw Refusal{mark, "an alias (*) is not allowed: the file holds one plain value per key"};
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    CheckAnchor(mark, anchor);
    CheckTag(mark, tag);
    CheckClosed(mark);
    if (depth_ == 0) throw Refusal{mark, "the document is not a mapping"};
    if (!key_) {
      key_ = base::ToLower(value);
      return;
    }
    values[*key_] = ConfigValue{value, tag == "?", false};
    key_.reset();
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {
    Nested(mark);
  }
  void OnSequenceEnd() override {}

  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    if (depth_ > 0) Nested(mark);
    CheckAnchor(mark, anchor);
    CheckTag(mark, tag);
    depth_ = 1;
  }
  void OnMapEnd() override { depth_ = 0; }

 private:
  static void CheckAnchor(const YAML::Mark& mark, YAML::anchor_t anchor) {
    if (anchor != YAML::NullAnchor) {
      throw Refusal{mark, "an anchor (&) is not allowed: the file holds one plain value per key"};
    }
  }
  // The parser gives "?" to a plain node and "!" to a quoted scalar; anything else was written.
  static void CheckTag(const YAML::Mark& mark, const std::string& tag) {
    if (tag != "?" && tag != "!" && !tag.empty()) {
      throw Refusal{mark, "a tag (" + base::Quote(tag) + ") is not allowed: the file holds one plain value per key"};
    }
  }
  // yaml-cpp takes the end of the file for a missing closing quote, which would fold the rest of
  // the file into the value.
  void CheckClosed(const YAML::Mark& mark) const {
    if (mark.pos < 0 || static_cast<std::size_t>(mark.pos) >= text_.size()) return;
    const std::size_t start = static_cast<std::size_t>(mark.pos);
    const char quote = text_[start];
    if (quote != '"' && quote != '\'') return;
    for (std::size_t i = start + 1; i < text_.size(); ++i) {
      if (quote == '"' && text_[i] == '\\') {
        ++i;
      } else if (text_[i] == quote) {
        if (quote == '"' || i + 1 == text_.size() || text_[i + 1] != '\'') return;
        ++i;  // '' is a quote inside single quotes
      }
    }
    throw Refusal{mark, std::string("a quoted value has no closing ") + quote};
  }
  void Nested(const YAML::Mark& mark) {
    if (depth_ == 0) throw Refusal{mark, "the document is not a mapping"};
    if (!key_) throw Refusal{mark, "a key is not a text"};
    throw Refusal{mark, base::Quote(*key_) + " holds a list or mapping: the file holds one plain value per key"};
  }

  std::string_view text_;
  int depth_ = 0;
  std::optional<std::string> key_;
};

base::Error ParseError(std::string_view file, const YAML::Mark& mark, std::string_view what) {
  std::string where = base::Printable(file);
  if (!mark.is_null()) where += ":" + std::to_string(mark.line + 1) + ":" + std::to_string(mark.column + 1);
  return base::Error(base::ErrorKind::Other, "While parsing config: " + where + ": " + std::string(what));
}

// True for texts that a YAML reader would take for a boolean, a number or a date when written
// plain; those are written quoted so that they stay texts.
bool LooksLikeNonText(std::string_view s) {
  const std::string lower = base::AsciiLower(s);
  for (const char* word : {"y", "yes", "n", "no", "true", "false", "on", "off", ".inf", "+.inf", "-.inf", ".nan"}) {
    if (lower == word) return true;
  }
  std::string_view body = lower;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  if (body.empty()) return false;
  bool starts_numeric = (body[0] >= '0' && body[0] <= '9') || (body[0] == '.' && body.size() > 1 && body[1] >= '0' && body[1] <= '9');
  return starts_numeric && body.find_first_not_of("0123456789abcdefxo._:+-") == std::string_view::npos;
}

}  // namespace

base::Result<FlatMapping> ParseFlatMapping(std::string_view text, std::string_view file) {
  // YAML is Unicode text; the parser would take other bytes in, and the writer not give them back.
  if (std::size_t bad = base::InvalidUtf8At(text); bad != std::string_view::npos) {
    YAML::Mark mark;
    const std::string_view before = text.substr(0, bad);
    mark.line = static_cast<int>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t line_start = before.rfind('\n');
    mark.column = static_cast<int>(line_start == std::string_view::npos ? bad : bad - line_start - 1);
    return base::Fail(ParseError(file, mark, "the file is not UTF-8 text"));
  }
  std::istringstream in{std::string(text)};
  FlatHandler handler(text);
  try {
    YAML::Parser parser(in);
    if (!parser.HandleNextDocument(handler)) return FlatMapping();
    FlatHandler rest(text);
    if (parser.HandleNextDocument(rest)) {
      return base::Fail(ParseError(file, YAML::Mark::null_mark(), "more than one document"));
    }
  } catch (const Refusal& r) {
    return base::Fail(ParseError(file, r.mark, r.what));
  } catch (const YAML::Exception& e) {
    return base::Fail(ParseError(file, e.mark, e.msg));
  }
  return std::move(handler.values);
}

std::string RenderFlatMapping(const FlatMapping& values) {
  YAML::Emitter e;
  e << YAML::BeginMap;
  for (const auto& [key, value] : values) {
    e << YAML::Key << key << YAML::Value;
    if (value.null) {
      e << YAML::Null;
    } else {
      // A plain scalar keeps its YAML type; a quoted one was a text and stays one.
      if (!value.plain && LooksLikeNonText(value.text)) e << YAML::DoubleQuoted;
      e << value.text;
    }
  }
  e << YAML::EndMap;
  return std::string(e.c_str()) + "\n";
}

}  // namespace util
