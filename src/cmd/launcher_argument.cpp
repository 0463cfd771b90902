// Taking the launcher's argument out of argv.
#include "cmd/launcher_argument.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "cmd/rofi_setup.h"

namespace cmd {
namespace {

std::optional<base::SecureBytes>& Taken() {
  static std::optional<base::SecureBytes> taken;
  return taken;
}

}  // namespace

void TakeLauncherArgument(int argc, char** argv) {
  if (argc != 3 || std::string_view(argv[1]) != "rofi") return;
  char* arg = argv[2];
  const size_t length = std::strlen(arg);
  if (length > 1 && arg[0] == '-' && !UnderLauncher()) return;
  Taken() = base::SecureBytes(arg, arg + length);
  base::WipeMemory(arg, length);
}

std::optional<base::SecureBytes> TakenLauncherArgument() { return std::exchange(Taken(), std::nullopt); }

}  // namespace cmd
