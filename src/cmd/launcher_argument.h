// The rofi command's one argument, which the first time is the master password: taken out of the
// process's argument area at start, where every local user could read it in /proc/PID/cmdline
// for as long as the program runs.
#pragma once

#include <optional>

#include "base/bytes.h"

namespace cmd {

// Call first in main. When the command line is "rofi" and one argument, copies that argument into
// a wiping buffer and overwrites its bytes in argv, which then holds the empty text in its place.
// Run by the launcher (ROFI_RETV set), the argument is data whatever it looks like: a master
// password that begins with "-" never reaches the parser as a flag. Otherwise a flag word is left
// for the parser, which refuses it.
void TakeLauncherArgument(int argc, char** argv);

// The argument taken at start; none when nothing was taken or it was handed out already.
std::optional<base::SecureBytes> TakenLauncherArgument();

}  // namespace cmd
