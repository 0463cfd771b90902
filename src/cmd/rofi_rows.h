// Writing rofi's script-mode protocol: mode options, and rows with their info, meta and
// selectability. Every text passes through with control characters shown as spaces, so no value
// can end a row early or start an option of its own.
#pragma once

#include <string>
#include <string_view>

namespace cmd {

// What a row's info says it is, so that what comes back with it is never taken for anything else.
inline constexpr std::string_view kInfoPasswordQuestion = "question:master-password";
inline constexpr std::string_view kInfoDatabaseQuestion = "question:database";
inline constexpr std::string_view kInfoListing = "listing";

// Appends "\0key\x1fvalue\n".
void AppendModeOption(std::string& out, std::string_view key, std::string_view value);
// Appends the message line above the rows, its text escaped for rofi's Pango markup.
void AppendMessage(std::string& out, std::string_view text);
// Appends one row: text is shown and handed back as the argument when picked, info comes back in
// ROFI_INFO, meta holds further words the filter matches (neither ever a secret). Empty info and
// meta are left out.
void AppendRow(std::string& out, std::string_view text, std::string_view info, std::string_view meta = {},
               bool selectable = true);
// Appends the options that follow a row's text (already in out) and the row's end.
void AppendRowOptions(std::string& out, std::string_view info, std::string_view meta, bool selectable = true);

// &, < and > as Pango entities.
std::string PangoEscaped(std::string_view text);

}  // namespace cmd
