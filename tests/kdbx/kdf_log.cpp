// Linked into the test build of the program only: notes every key derivation as a line in the file
// that TARNWICK_TEST_KDF_LOG names and, with TARNWICK_TEST_KDF_STOP set, stops the process while it
// derives, so that the tests count derivations and look at a deriving process instead of timing it.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "kdbx/kdf_cost.h"

namespace {

class KdfLog : public kdbx::KdfObserver {
 public:
  void Started(double, bool) override {
    if (const char* log = getenv("TARNWICK_TEST_KDF_LOG")) {
      int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
      if (fd >= 0) {
        (void)!write(fd, "derive\n", 7);
        close(fd);
      }
    }
    // Held here until the test sends SIGCONT.
    if (getenv("TARNWICK_TEST_KDF_STOP") != nullptr) raise(SIGSTOP);
  }
  void Advanced(double) override {}
  void Finished() override {}
};

KdfLog kdf_log;
// Installed before main: this object file is named on the test build's link line, so it is always
// part of it, and the program's own sources know nothing of it.
const bool kdf_log_installed = (kdbx::ObserveEveryDerivation(&kdf_log), true);

}  // namespace
