// The first run from the launcher: the database path is asked for in the launcher's own menu.
#pragma once

#include <optional>
#include <string_view>

#include "base/errors.h"

namespace cmd {

// True when rofi runs the program in its script mode (it sets ROFI_RETV) and standard input is no
// terminal, so nothing can be asked there.
bool UnderLauncher();

// For a configuration without a database; answer is the command's one argument, none when it had
// none or several. Without an answer the menu's one line is the question. An answer is what the
// user typed: a path to a file is saved as `database` and the result is true, so the caller goes
// on to the master password; a path that names no file is refused with one line and the question
// comes again. Fails when the path cannot be saved.
base::Result<bool> AskDatabaseInMenu(std::optional<std::string_view> answer);

}  // namespace cmd
