// Entry point: hands control to the command tree.
#include <malloc.h>

#include "cmd/launcher_argument.h"
#include "cmd/root.h"

int main(int argc, char** argv) {
  // Fixed heap thresholds: glibc otherwise raises them after freeing a large buffer, and freeing a
  // large tree of records then hands heap memory back to the system and merges free chunks over
  // and over (measured: a tenth of a 100,000-entry listing).
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  // Before anything else reads the arguments: the launcher's one may be the master password.
  cmd::TakeLauncherArgument(argc, argv);
  return cmd::RunProgram(argc, argv);
}
