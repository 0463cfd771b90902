// Boolean values: the words that read as true, null, and the element and attribute forms.
#include "kdbx/wrappers/bool.h"

#include "base/text.h"
#include "kdbx/xml.h"

namespace kdbx::wrappers {
namespace {

bool IsTrueWord(std::string_view lower) {
  return lower == "1" || lower == "yes" || lower == "true" || lower == "checked" || lower == "enabled";
}

}  // namespace

bool parseBoolValue(std::string_view text) { return IsTrueWord(ToLower(text)); }

void BoolWrapper::UnmarshalXML(pugi::xml_node element) { UnmarshalText(OwnText(element)); }
void BoolWrapper::UnmarshalXMLAttr(pugi::xml_attribute attribute) { UnmarshalText(attribute.value()); }
void BoolWrapper::MarshalXML(pugi::xml_node parent, const char* name) const {
  parent.append_child(name).text().set(MarshalText().c_str());
}
void BoolWrapper::MarshalXMLAttr(pugi::xml_node element, const char* name) const {
  pugi::xml_attribute a = element.attribute(name);
  if (!a) a = element.append_attribute(name);
  a.set_value(MarshalText().c_str());
}

std::string NullableBoolWrapper::MarshalText() const {
  if (!Valid) return "null";
  return Bool ? "True" : "False";
}

void NullableBoolWrapper::UnmarshalText(std::string_view text) {
  const std::string lower = ToLower(text);
  Valid = lower != "null";
  Bool = Valid && IsTrueWord(lower);
}

void NullableBoolWrapper::UnmarshalXML(pugi::xml_node element) { UnmarshalText(OwnText(element)); }
void NullableBoolWrapper::UnmarshalXMLAttr(pugi::xml_attribute attribute) { UnmarshalText(attribute.value()); }
void NullableBoolWrapper::MarshalXML(pugi::xml_node parent, const char* name) const {
  parent.append_child(name).text().set(MarshalText().c_str());
}
void NullableBoolWrapper::MarshalXMLAttr(pugi::xml_node element, const char* name) const {
  pugi::xml_attribute a = element.attribute(name);
  if (!a) a = element.append_attribute(name);
  a.set_value(MarshalText().c_str());
}

}  // namespace kdbx::wrappers
