// Start-up and the command tree.
#pragma once

namespace cmd {

// Runs start-up, parses the arguments and runs the chosen command; returns the exit status.
int Execute(int argc, char** argv);

}  // namespace cmd
