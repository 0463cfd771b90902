// The process-wide configuration store: one YAML file per user, keys case-insensitive.
#pragma once

#include <string>
#include <string_view>

namespace util {

// The first configuration directory followed by "/"; set during start-up.
extern std::string ConfigDir;

// The value of key as text; absent or null values give the empty text.
std::string GetString(std::string_view key);
// Settings made by the program take precedence over values read from the file.
void Set(std::string_view key, std::string value);

}  // namespace util
