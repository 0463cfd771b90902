// Shell completion: scripts for bash, zsh, fish and powershell, written out from the command tree.
#pragma once

#include <string>
#include <string_view>

#include "cmd/command.h"

namespace cmd {

// Adds the completion command, with one sub-command per shell that prints its script.
void AddCompletionCommand(Command& root);

// The completion script for shell ("bash", "zsh", "fish" or "powershell"; empty for others). The
// scripts hold the command words and flags themselves, so completing never runs the program.
std::string CompletionScript(const Command& root, std::string_view shell);

}  // namespace cmd
