// Entry point: hardens the process, then hands control to the command tree.
#include <iostream>

#include "cmd/launcher_argument.h"
#include "cmd/root.h"
#include "util/harden.h"

int main(int argc, char** argv) {
  // First of all: a secret must never exist in a process that could dump it or be read by another.
  if (auto st = util::HardenProcess(); !st) {
    std::cout << "Error: " << st.error().message() << "\n";
    return 1;
  }
  // Before anything else reads the arguments: the launcher's one may be the master password.
  cmd::TakeLauncherArgument(argc, argv);
  return cmd::RunProgram(argc, argv);
}
