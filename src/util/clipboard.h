// The clipboard writer: an external copy tool, chosen once at start-up, fed the text on its input.
#pragma once

#include <string_view>

#include "base/errors.h"

namespace util {

// Looks the copy tools up on PATH (absolute directories only); called once during start-up.
void ChooseCopyTool();
// Runs the chosen tool, without a shell, with exactly the text on its standard input and its own
// output sent to /dev/null, and waits for it. Fails when no tool was found, it cannot be started
// or fed, or it ends with a non-zero status.
base::Status WriteClipboard(std::string_view text);

}  // namespace util
