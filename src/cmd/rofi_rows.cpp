// rofi's script-mode protocol: "\0key\x1fvalue" mode options, and rows "text\0key\x1fvalue\x1f…".
#include "cmd/rofi_rows.h"

#include "models/path.h"

namespace cmd {

std::string PangoEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

void AppendModeOption(std::string& out, std::string_view key, std::string_view value) {
  out += '\0';
  out += key;
  out += '\x1f';
  models::AppendListedText(out, value);
  out += '\n';
}

void AppendMessage(std::string& out, std::string_view text) { AppendModeOption(out, "message", PangoEscaped(text)); }

void AppendRowOptions(std::string& out, std::string_view info, std::string_view meta, bool selectable) {
  // The first option follows a NUL, each further one a unit separator.
  char lead = '\0';
  auto option = [&](std::string_view key, std::string_view value) {
    out += lead;
    out += key;
    out += '\x1f';
    models::AppendListedText(out, value);
    lead = '\x1f';
  };
  if (!selectable) option("nonselectable", "true");
  if (!info.empty()) option("info", info);
  if (!meta.empty()) option("meta", meta);
  out += '\n';
}

void AppendRow(std::string& out, std::string_view text, std::string_view info, std::string_view meta,
               bool selectable) {
  models::AppendListedText(out, text);
  AppendRowOptions(out, info, meta, selectable);
}

}  // namespace cmd
