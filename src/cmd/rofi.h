// The rofi command: serves the launcher's script mode as a menu of all entries.
#pragma once

#include <string>
#include <vector>

#include "kdbx/errors.h"

namespace cmd {

kdbx::Status runRofi(const std::vector<std::string>& args);

}  // namespace cmd
