// The clipboard writer: an external copy tool, chosen once at start-up, fed the text on its input.
#pragma once

#include <string_view>

#include "base/errors.h"

namespace util {

// Looks the copy tools up on PATH (absolute directories only); called once during start-up.
void ChooseCopyTool();
// Runs the chosen tool, without a shell, with exactly the text on its standard input and its own
// output sent to /dev/null, from a detached process of ours (see clipboard_keeper.h), and returns
// once the tool has taken the text. Fails when no tool was found, it cannot be started or fed, or
// it ends with a non-zero status. When clear_after is not 0, that many seconds later the text is
// taken off the clipboard again, unless something else was copied meanwhile. The keeper is a fork
// of this process: wipe every other secret before calling.
base::Status WriteClipboard(std::string_view text, unsigned clear_after = 0);

// Seconds after which a copied password leaves the clipboard: the configuration key clip_timeout,
// 45 when absent or not a plain number; 0 keeps it.
unsigned ClipTimeout();

}  // namespace util
