// The key-derivation note: nothing in the program; in its test build, a line in a log and, when
// asked, a stop. This file must define nothing else, as the test build links its own object of it
// in place of the library's.
#include "kdbx/test_hooks.h"

#ifdef TARNWICK_TEST_HOOKS
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
#endif

namespace kdbx {

#ifdef TARNWICK_TEST_HOOKS
void NoteKeyDerivation() {
  if (const char* log = getenv("TARNWICK_TEST_KDF_LOG")) {
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)!write(fd, "derive\n", 7);
      close(fd);
    }
  }
  // Holds the process here until the test sends SIGCONT, to look at it while it derives.
  if (getenv("TARNWICK_TEST_KDF_STOP") != nullptr) raise(SIGSTOP);
}
#else
void NoteKeyDerivation() {}
#endif

}  // namespace kdbx
