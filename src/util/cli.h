// Terminal prompts: questions on standard output, answers from standard input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/errors.h"

namespace util {

// One answer line without its line end; the empty text when no line can be read.
std::string PromptUser(std::string_view question);
// A non-blank answer with surrounding Unicode white space removed, or the default.
// Ends the process with status 1 at the end of standard input.
std::string PromptUserOptTrimmed(std::string_view question, std::string_view def);
// A signed 64-bit integer; asks again until one is given. Ends the process with status 1 at the
// end of standard input.
int64_t PromptUserInt(std::string_view question);
// The secret as typed, without echo; fails when standard input is not a terminal, when reading
// fails, and when the terminal hangs up. The terminal's settings are restored before returning,
// and also when SIGINT, SIGTERM, SIGHUP or SIGQUIT ends the process during the prompt.
base::Result<base::SecureBytes> PromptUserForPassword(std::string_view question);
// The secret as the first line of standard input when that is a pipe or a file: its line end
// ("\n" or "\r\n") removed and nothing else, no question printed, the terminal untouched, and no
// byte read past the line. Fails with "no master password on standard input" at the end of input
// before any byte, on a read error, and on a line that does not fit into 65,536 bytes.
base::Result<base::SecureBytes> ReadPasswordLine();
// Whether standard input is a terminal, which the password question needs.
bool StdinIsTerminal();

}  // namespace util
