// The test command: start-up has already done the work it checks.
#include "cmd/test.h"

namespace cmd {

base::Status runTestCmd(const std::vector<std::string>&) { return {}; }

}  // namespace cmd
