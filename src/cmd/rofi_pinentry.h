// Unlocking the launcher through pinentry: rofi closes, a detached helper asks for the master
// password, checks and caches it, and opens the same menu again.
#pragma once

#include <functional>
#include <string>

#include "base/bytes.h"
#include "base/errors.h"

namespace cmd {

// Opens the database with the password and caches it. A wrong key (IsWrongKey()) makes pinentry
// ask again; any other failure ends the helper.
using PasswordCheck = std::function<base::Status(const base::SecureBytes& password)>;

// Returns at once, having started a helper that waits for the launcher that runs this process to
// close, asks pinentry (on PATH) for the master password of database up to three times, calls
// check with each answer and, once one passes, starts the launcher's command line again. The
// helper is a fork of this process, in a session of its own, with nothing open but /dev/null:
// the password is never in an argument, the environment or a file. Fails when there is no
// pinentry or no helper can be started.
base::Status UnlockThroughPinentry(const std::string& database, PasswordCheck check);

}  // namespace cmd
