// The document's boolean and nullable boolean values and their text forms.
#pragma once

#include <string>
#include <string_view>

#include "base/errors.h"
#include "kdbx/xml_fwd.h"

namespace kdbx::wrappers {

using namespace base;

// True exactly for "1", "yes", "true", "checked", "enabled" after full Unicode lower-casing.
bool parseBoolValue(std::string_view text);

struct BoolWrapper {
  bool Bool = false;

  std::string MarshalText() const { return Bool ? "True" : "False"; }
  void UnmarshalText(std::string_view text) { Bool = parseBoolValue(text); }

  // As an element: its own character data (nested elements skipped); as an attribute: its value.
  // No text fails; from a reader, only malformed XML does.
  Status UnmarshalXML(XmlReader& reader);
  void UnmarshalXML(pugi::xml_node element);
  void UnmarshalXMLAttr(pugi::xml_attribute attribute);
  // Appends a child element, or sets an attribute, holding MarshalText.
  void MarshalXML(pugi::xml_node parent, const char* name) const;
  void MarshalXMLAttr(pugi::xml_node element, const char* name) const;
};

struct NullableBoolWrapper {
  bool Bool = false;
  bool Valid = false;  // false: null

  std::string MarshalText() const;  // "null" when not Valid
  void UnmarshalText(std::string_view text);  // "null" in any case gives null; else as BoolWrapper

  Status UnmarshalXML(XmlReader& reader);
  void UnmarshalXML(pugi::xml_node element);
  void UnmarshalXMLAttr(pugi::xml_attribute attribute);
  void MarshalXML(pugi::xml_node parent, const char* name) const;
  void MarshalXMLAttr(pugi::xml_node element, const char* name) const;
};

}  // namespace kdbx::wrappers
