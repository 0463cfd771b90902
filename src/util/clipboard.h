// The clipboard writer: an external copy tool, chosen once at start-up, fed the text on its input.
#pragma once

#include <string_view>

#include "kdbx/errors.h"

namespace util {

// Looks the copy tools up on PATH; called once during start-up.
void ChooseCopyTool();
// Runs the chosen tool with the text on its standard input; its own output goes to /dev/null.
kdbx::Status WriteClipboard(std::string_view text);

}  // namespace util
