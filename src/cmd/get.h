// The get command: narrows a typed path to one entry, prints its password and copies it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kdbx/errors.h"
#include "models/database.h"

namespace cmd {

kdbx::Status runGetCmd(const std::vector<std::string>& args);

// The query path of a command line: every argument split at each "/", empty pieces kept.
models::Path QueryFromArgs(const std::vector<std::string>& args);

// Writes text straight to standard output, past the stream buffers, so a secret is not left behind
// in them; what was buffered before is flushed first to keep the order.
kdbx::Status WriteSecret(std::string_view text);

}  // namespace cmd
