// Case mapping and white space through utf8proc.
#include "base/text.h"

#include <utf8proc.h>

#include <charconv>
#include <cstdio>

namespace base {
namespace {

// Decodes the code point at text[i]; on invalid UTF-8 returns -1 and a length of 1.
utf8proc_int32_t Next(std::string_view text, std::size_t i, std::size_t& len) {
  utf8proc_int32_t cp = -1;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                            static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
  len = n > 0 ? static_cast<std::size_t>(n) : 1;
  return n > 0 ? cp : -1;
}

bool IsSpace(utf8proc_int32_t cp) {
  if (cp < 0) return false;
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85:
      return true;
    default:
      break;
  }
  auto cat = utf8proc_category(cp);
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

}  // namespace

std::string ToLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len;
    utf8proc_int32_t cp = Next(text, i, len);
    if (cp < 0) {
      out += text[i];
    } else {
      utf8proc_uint8_t buf[4];
      auto n = utf8proc_encode_char(utf8proc_tolower(cp), buf);
      out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    }
    i += len;
  }
  return out;
}

std::string_view TrimSpace(std::string_view text) {
  // Numbers and words read from a database nearly always start and end with a printable ASCII
  // character, which no Unicode look-up can change.
  auto plain = [](char c) { return c > ' ' && c < 0x7F; };
  if (text.empty() || (plain(text.front()) && plain(text.back()))) return text;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len;
    if (!IsSpace(Next(text, begin, len))) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t len;
    if (!IsSpace(Next(text, start, len)) || start + len != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

namespace {

// Appends s with every character that a terminal might act on, or that would not show, as a
// backslash escape; with quoting, double quotes and backslashes are escaped too.
void AppendEscaped(std::string& out, std::string_view s, bool quoting) {
  char buf[16];
  for (std::size_t i = 0; i < s.size();) {
    utf8proc_int32_t cp = -1;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
      ++i;
      continue;
    }
    std::string_view raw = s.substr(i, static_cast<std::size_t>(n));
    i += static_cast<std::size_t>(n);
    if (quoting && (cp == '"' || cp == '\\')) {
      out += '\\';
      out += static_cast<char>(cp);
      continue;
    }
    auto cat = utf8proc_category(cp);
    bool printable = cp == ' ' || (cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_SO);
    if (printable) {
      out += raw;
      continue;
    }
    switch (cp) {
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (cp < ' ' || cp == 0x7f) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
    } else if (cp < 0x10000) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
    } else {
      std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
    }
    out += buf;
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  AppendEscaped(out, s, true);
  return out + "\"";
}

std::string Printable(std::string_view s) {
  std::string out;
  AppendEscaped(out, s, false);
  return out;
}

std::size_t InvalidUtf8At(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    utf8proc_int32_t cp = -1;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) return i;
    i += static_cast<std::size_t>(n);
  }
  return std::string_view::npos;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::expected<int64_t, NumberFault> ParseDecimal(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits[0] < '0' || digits[0] > '9') return std::unexpected(NumberFault::Syntax);
  // from_chars takes "-" but not "+", so a "+" is skipped here.
  const char* begin = text[0] == '-' ? text.data() : digits.data();
  int64_t value = 0;
  auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) return std::unexpected(NumberFault::Range);
  if (ec != std::errc() || end != text.data() + text.size()) return std::unexpected(NumberFault::Syntax);
  return value;
}

}  // namespace base
