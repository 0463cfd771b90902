// The first run from the launcher: the database path is asked for in the launcher's own menu.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

#include "base/errors.h"

namespace cmd {

// True when rofi runs the program in its script mode (it sets ROFI_RETV) and standard input is no
// terminal, so nothing can be asked there.
bool UnderLauncher();

// The launcher's own process, whose window holds the keyboard until it ends. rofi runs us through
// glib, whose spawn forks twice, so our parent is gone at once; rofi names itself in ROFI_OUTSIDE.
// This process's parent when that is not set.
pid_t LauncherPid();

// For a configuration without a database, or (under the launcher) one whose file is gone; answer is
// the command's one argument, none when it had none or several, and why the reason the question is
// asked again (empty on a first run). Without an answer the menu's one line is the question. An
// answer is what the user typed: a path to a file is saved as `database` and the result is true,
// so the caller goes on to the master password; a path that names no file is refused with one line
// and the question comes again. Under the launcher the question row is not selectable and its info
// names it, the refusal or why is the message line, an answer must be an absolute path, and a
// refusal never shows what was typed (it may be a password typed into the wrong question). Fails
// when the path cannot be saved.
base::Result<bool> AskDatabaseInMenu(std::optional<std::string_view> answer, std::string_view why = {});

}  // namespace cmd
