// Entry point: hardens the process, then hands control to the command tree.
#include <malloc.h>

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
  // Fixed heap thresholds: glibc otherwise raises them after freeing a large buffer, and freeing a
  // large tree of records then hands heap memory back to the system and merges free chunks over
  // and over (measured: a tenth of a 100,000-entry listing).
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  // Before anything else reads the arguments: the launcher's one may be the master password.
  cmd::TakeLauncherArgument(argc, argv);
  return cmd::RunProgram(argc, argv);
}
