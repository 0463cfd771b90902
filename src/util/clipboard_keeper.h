// The detached process that runs a copy tool and takes the copy back off the clipboard later.
#pragma once

#include <optional>
#include <string_view>

#include "base/errors.h"
#include "util/process.h"

namespace util {

struct CopyTool {
  Command copy;
  // Absent for tools that leave a process serving the selection; for the others, the command that
  // prints what the clipboard holds.
  std::optional<Command> paste;
};

// Runs the tool with exactly text on its standard input from a detached keeper process and
// returns once the tool's own process has ended, with its outcome. When clear_after is not 0 the
// keeper then waits that many seconds and clears the clipboard if it still holds text.
base::Status CopyAndKeep(const CopyTool& tool, std::string_view text, unsigned clear_after);

}  // namespace util
