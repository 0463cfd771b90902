// Asking for the database path through the launcher's menu, and saving the answer.
#include "cmd/rofi_setup.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "base/text.h"
#include "util/config.h"
#include "util/files.h"
#include "util/settings.h"

namespace cmd {
namespace {

constexpr char kQuestion[] = "Type the path of your KeePass database";

// Why path cannot be the database, as the opening of it would say; empty when it is a regular
// file that can be opened for reading. A FIFO or a device is refused without waiting on it.
std::string Refusal(const std::string& path) {
  auto checked = util::CheckRegularFile(path, util::kDatabaseFileLimit);
  return checked ? std::string() : checked.error().message();
}

}  // namespace

bool UnderLauncher() { return std::getenv("ROFI_RETV") != nullptr && !isatty(STDIN_FILENO); }

base::Result<bool> AskDatabaseInMenu(std::optional<std::string_view> answer) {
  // Trimmed as the terminal's question trims its answer; a blank answer is asked for again.
  const std::string path = answer ? std::string(base::TrimSpace(*answer)) : std::string();
  if (path.empty()) {
    std::cout << kQuestion << "\n";
    return false;
  }
  if (std::string refusal = Refusal(path); !refusal.empty()) {
    std::cout << refusal << "\n" << kQuestion << "\n";
    return false;
  }
  if (util::ConfigFile().empty()) {
    return base::Fail(base::ErrorKind::Other, "cannot save the database path: no configuration file may be written");
  }
  util::SetDatabase(path);
  if (auto saved = util::UpdateConfigFile(util::ConfigFile()); !saved) return base::Fail(saved.error());
  return true;
}

}  // namespace cmd
