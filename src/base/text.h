// Text helpers shared by the library and the front end: case mapping, white space, quoting and
// decimal numbers.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace base {

// Full Unicode lower-casing of UTF-8 text; bytes that are not valid UTF-8 are kept as they are.
std::string ToLower(std::string_view text);
// The text without leading and trailing white space as Unicode defines it.
std::string_view TrimSpace(std::string_view text);

// Lower-casing of the ASCII letters only, for keywords whose rules are ASCII's (encoding names,
// YAML's plain words).
std::string AsciiLower(std::string_view text);

// The text in double quotes with backslash escapes, as error messages show texts they name.
std::string Quote(std::string_view text);
// The text as it stands, but for the same escapes of control characters, invalid UTF-8 and other
// characters that do not show: for messages that name outside text (paths, keys) without quotes,
// so that no escape sequence reaches the terminal and no newline splits the line.
std::string Printable(std::string_view text);

// The offset of the first byte that does not belong to valid UTF-8, or npos when text is valid.
std::size_t InvalidUtf8At(std::string_view text);

enum class NumberFault { Syntax, Range };

// An optional "+" or "-" and one or more decimal digits, nothing else (no white space), within the
// signed 64-bit range.
std::expected<int64_t, NumberFault> ParseDecimal(std::string_view text);

}  // namespace base
