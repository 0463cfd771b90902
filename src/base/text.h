// Unicode text helpers (case mapping and white space) shared by the library and the front end.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Full Unicode lower-casing of UTF-8 text; bytes that are not valid UTF-8 are kept as they are.
std::string ToLower(std::string_view text);
// The text without leading and trailing white space as Unicode defines it.
std::string_view TrimSpace(std::string_view text);

// The text in double quotes with backslash escapes, as error messages show texts they name.
std::string Quote(std::string_view text);

}  // namespace base
