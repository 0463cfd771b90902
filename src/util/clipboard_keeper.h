// The detached process that puts a text on the clipboard and takes it back off later.
#pragma once

#include <string_view>
#include <vector>

#include "base/errors.h"
#include "util/clipboard_tools.h"

namespace util {

struct CopyPlan {
  // Our own selection owner first (Wayland data-control, else X11), where the session has one.
  bool own_owner = true;
  // Then these, in order, until one takes the text.
  std::vector<CopyTool> tools;
};

// Puts text on the clipboard from a detached keeper process and returns once it is there, or with
// the first failure when nothing in the plan took it within 5 s. When clear_after is not 0 the
// keeper takes the text back after that many seconds, unless something else was copied meanwhile.
base::Status CopyAndKeep(const CopyPlan& plan, std::string_view text, unsigned clear_after);

}  // namespace util
