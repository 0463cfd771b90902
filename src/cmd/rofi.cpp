// Placeholder until the rofi command lands.
#include "cmd/rofi.h"

namespace cmd {

kdbx::Status runRofi(const std::vector<std::string>&) {
  return kdbx::Fail(kdbx::ErrorKind::Other, "the rofi command is not built yet");
}

}  // namespace cmd
