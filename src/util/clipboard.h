// The clipboard writer: our own selection owner, or an external copy tool found at start-up.
#pragma once

#include <string_view>

#include "base/errors.h"

namespace util {

// Looks the copy tools up on PATH (absolute directories only); called once during start-up.
void ChooseCopyTool();
// Puts exactly the text on the clipboard from a detached process of ours (see clipboard_keeper.h)
// and returns once it is there, within 5 s. With the copy_tool setting "auto" (or absent) that
// process serves the selection itself where the session lets it (Wayland data-control, else X11),
// marked as a secret for clipboard managers; otherwise, or when it cannot, the copy tools go on in
// order of preference (wl-copy on Wayland, xclip, xsel, termux-clipboard-set, clip.exe). Any other
// value of copy_tool names the one tool to use. Fails when nothing took the text. When clear_after
// is not 0, that many seconds later the text is taken off the clipboard again, unless something
// else was copied meanwhile. The keeper is a fork of this process: wipe every other secret before
// calling.
base::Status WriteClipboard(std::string_view text, unsigned clear_after = 0);

// Loads what our own X owner needs, for a command that is about to copy: then, once the text is
// known, the keeper forked to serve it hands it over without loading a library first. The start-up
// check unloads it again, as a launcher's listing does not copy.
void PrepareClipboard();

// Seconds after which a copied password leaves the clipboard: the configuration key clip_timeout,
// 45 when absent or not a plain number; 0 keeps it.
unsigned ClipTimeout();

}  // namespace util
