// The rofi command: serves the launcher's script mode as a menu of all entries.
#pragma once

#include <string>
#include <vector>

#include "base/errors.h"

namespace cmd {

base::Status runRofi(const std::vector<std::string>& args);

}  // namespace cmd
