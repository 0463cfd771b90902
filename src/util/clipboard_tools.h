// The outside copy tools: which are installed, feeding one the text, and taking its copy back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "util/deadline.h"
#include "util/process.h"

namespace util {

struct CopyTool {
  std::string name;  // as the copy_tool setting names it
  Command copy;
  // Absent for tools that leave a process serving the selection; for the others, the command that
  // prints what the clipboard holds.
  std::optional<Command> paste;
  // For wl-copy: replacing the copy makes the serving process end by itself and remove its file.
  std::optional<Command> clear;
};

// The time a copy gets to reach the clipboard; a tool that has not taken the text by then is ended.
inline constexpr int kHandOverSeconds = 5;

// The names the copy_tool setting takes besides "auto", in the order they are preferred.
inline constexpr std::string_view kCopyToolNames[] = {"wl-copy", "xclip", "xsel", "termux-clipboard-set", "clip.exe"};

// The tools found on PATH, in that order. Each needs its paste command too (wl-paste,
// termux-clipboard-get, powershell.exe).
std::vector<CopyTool> FindCopyTools();

// Runs the tool with exactly text on its standard input. Fails when it cannot be started or fed,
// ends with a non-zero status, or has not taken the text and ended by the deadline: then it is
// ended ("<program> did not take the text within 5 s"). Call from the keeper, as a subreaper, so
// that the process it leaves serving the selection becomes our child.
base::Status RunCopyTool(const CopyTool& tool, std::string_view text, const Deadline& deadline);

// Waits for the deadline (or for the serving process to end, once someone else copied) and then
// takes the copy back, only while the clipboard still holds it.
void TakeBackAt(const CopyTool& tool, std::string_view text, const Deadline& deadline);

}  // namespace util
