// Placeholder start-up until the command tree lands.
#include "cmd/root.h"

namespace cmd {

int Execute(int, char**) { return 0; }

}  // namespace cmd
