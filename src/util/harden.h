// Process hardening done once at start, before any secret exists.
#pragma once

#include "base/errors.h"

namespace util {

// Makes the process non-dumpable (no core file, and no ptrace or /proc/PID/mem by other processes
// of the same user) and sets the core file limit to 0, soft and hard, which also covers a system
// that dumps non-dumpable processes for root. Fails with the system call's error.
base::Status HardenProcess();

}  // namespace util
