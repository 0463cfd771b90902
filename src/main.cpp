// Entry point: hands control to the command tree.
#include "cmd/launcher_argument.h"
#include "cmd/root.h"

int main(int argc, char** argv) {
  // Before anything else reads the arguments: the launcher's one may be the master password.
  cmd::TakeLauncherArgument(argc, argv);
  return cmd::RunProgram(argc, argv);
}
