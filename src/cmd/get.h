// The get command: narrows a typed path to one entry, prints its password and copies it.
#pragma once

#include <string>
#include <vector>

#include "base/errors.h"
#include "models/database.h"

namespace cmd {

base::Status runGetCmd(const std::vector<std::string>& args);

// The query path of a command line: every argument split at each "/", empty pieces kept.
models::Path QueryFromArgs(const std::vector<std::string>& args);

}  // namespace cmd
