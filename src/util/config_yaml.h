// The configuration's file format: a flat YAML mapping of keys to plain values, read and written.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace util {

struct ConfigValue {
  std::string text;   // empty for null
  bool plain = true;  // written without quotes, so YAML would give it a type (a number, a boolean)
  bool null = false;  // "key:", "key: ~" or "key: null"
};
// Keys lower-cased, sorted, so that a written file is stable.
using FlatMapping = std::map<std::string, ConfigValue>;

// A YAML document that is one mapping of text keys to scalars, or nothing at all. Anchors,
// aliases, tags, nested lists and mappings, and further documents are refused before any is
// expanded; that and a syntax error fail with "While parsing config: <file>:<line>:<column>: ...".
// A later key replaces an earlier one that differs only in case.
base::Result<FlatMapping> ParseFlatMapping(std::string_view text, std::string_view file);

// The mapping as YAML, "{}" when empty; a quoted value that would read back as something other
// than a text stays quoted.
std::string RenderFlatMapping(const FlatMapping& values);

}  // namespace util
