// The document's boolean and nullable boolean values and their text forms.
#pragma once

#include <string>
#include <string_view>

#include "base/errors.h"

namespace kdbx::wrappers {


// True exactly for "1", "yes", "true", "checked", "enabled" after full Unicode lower-casing.
bool parseBoolValue(std::string_view text);

struct BoolWrapper {
  bool Bool = false;

  std::string MarshalText() const { return Bool ? "True" : "False"; }
  // As an element or an attribute the record mapping hands it the text; no text fails.
  void UnmarshalText(std::string_view text) { Bool = parseBoolValue(text); }
};

struct NullableBoolWrapper {
  bool Bool = false;
  bool Valid = false;  // false: null

  std::string MarshalText() const;  // "null" when not Valid
  void UnmarshalText(std::string_view text);  // "null" in any case gives null; else as BoolWrapper
};

}  // namespace kdbx::wrappers
