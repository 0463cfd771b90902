// The key-derivation note: nothing in the program, a line in a log in its test build. This file
// must define nothing else, as the test build links its own object of it in place of the
// library's.
#include "kdbx/test_hooks.h"

#ifdef TARNWICK_TEST_HOOKS
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#endif

namespace kdbx {

#ifdef TARNWICK_TEST_HOOKS
void NoteKeyDerivation() {
  // The open blocks on a FIFO until the test reads it, which holds the process at this point.
  const char* log = getenv("TARNWICK_TEST_KDF_LOG");
  if (log == nullptr) return;
  int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!write(fd, "derive\n", 7);
  close(fd);
}
#else
void NoteKeyDerivation() {}
#endif

}  // namespace kdbx
