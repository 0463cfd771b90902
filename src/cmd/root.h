// Start-up and the command tree.
#pragma once

namespace cmd {

struct Command;

// The whole command tree, built once, with none of start-up's other steps: the completion
// scripts are written from it at build time.
Command& CommandTree();

// Runs start-up, parses the arguments and runs the chosen command; returns the exit status.
int RunProgram(int argc, char** argv);

// Loads or creates the configuration file and asks for the database path when it is empty; may
// end the process with status 1. Sets util::ConfigDir.
void initConfig();

}  // namespace cmd
