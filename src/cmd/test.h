// The test command: checks that start-up works, and does nothing else.
#pragma once

#include <string>
#include <vector>

#include "base/errors.h"

namespace cmd {

// Ignores its arguments and succeeds; everything it proves happened during start-up.
base::Status runTestCmd(const std::vector<std::string>& args);

}  // namespace cmd
