// Placeholder until the get command lands.
#include "cmd/get.h"

namespace cmd {

kdbx::Status runGetCmd(const std::vector<std::string>&) {
  return kdbx::Fail(kdbx::ErrorKind::Other, "the get command is not built yet");
}

}  // namespace cmd
