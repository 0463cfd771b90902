// The rofi command: serves the launcher's script mode as a menu of all entries.
#pragma once

#include <string>
#include <vector>

#include "base/errors.h"

namespace cmd {

base::Status runRofi(const std::vector<std::string>& args);

// True once the command, run by the launcher, has written its failure into the menu itself, so the
// error it returned only sets the exit status.
bool FailureInMenu();

// An error as the launcher's menu shows it: one row that cannot be picked, its control characters
// (line ends too) as spaces.
std::string MenuErrorRow(const base::Error& error);

}  // namespace cmd
