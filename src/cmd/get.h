// The get command: narrows a typed path to one entry, prints its password and copies it.
#pragma once

#include <string>
#include <vector>

#include "base/errors.h"

namespace cmd {

base::Status runGetCmd(const std::vector<std::string>& args);

}  // namespace cmd
