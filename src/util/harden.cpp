// Keeps the master password and the decrypted entries out of core files and away from debuggers.
#include "util/harden.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>

namespace util {

// Pages are not locked against swapping: a lock covers whole pages and does not nest, so freeing
// one buffer would unlock its neighbours, and locking each wiping buffer (mlock on allocation,
// munlock on release) made reading a 10,000-entry document 5.7 times slower (153 ms to 875 ms).
base::Status HardenProcess() {
  const struct rlimit none = {0, 0};
  if (setrlimit(RLIMIT_CORE, &none) != 0) return base::Fail(base::ErrSystem(errno, "setrlimit", "RLIMIT_CORE"));
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return base::Fail(base::ErrSystem(errno, "prctl", "PR_SET_DUMPABLE"));
  return {};
}

}  // namespace util
