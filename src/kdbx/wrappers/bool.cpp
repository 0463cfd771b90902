// Boolean values: the words that read as true, null, and the element and attribute forms.
#include "kdbx/wrappers/bool.h"

#include <algorithm>

#include "base/text.h"

namespace kdbx::wrappers {

using base::ToLower;

namespace {

bool IsTrueWord(std::string_view lower) {
  return lower == "1" || lower == "yes" || lower == "true" || lower == "checked" || lower == "enabled";
}

}  // namespace

bool parseBoolValue(std::string_view text) {
  // ASCII words are lower-cased in place; other text may lower-case to a word (the Kelvin sign
  // to "k"), so it takes the full Unicode mapping.
  char lower[8];
  if (text.size() <= sizeof lower) {
    bool ascii = true;
    for (std::size_t i = 0; i < text.size() && ascii; ++i) {
      const char c = text[i];
      ascii = static_cast<unsigned char>(c) < 0x80;
      lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (ascii) return IsTrueWord(std::string_view(lower, text.size()));
  } else if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return false;  // longer than every word
  }
  return IsTrueWord(ToLower(text));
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
}  // namespace kdbx::wrappers
