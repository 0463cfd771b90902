// Asking for the database path through the launcher's menu, and saving the answer.
#include "cmd/rofi_setup.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>

#include "base/text.h"
#include "cmd/rofi_rows.h"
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

// The refusal without the path in it: "open <path>: <reason>" gives "<reason>".
std::string WithoutPath(const std::string& refusal, const std::string& path) {
  const std::string prefix = "open " + path + ": ";
  return refusal.starts_with(prefix) ? refusal.substr(prefix.size()) : std::string("cannot be opened");
}

// The question, with the line above it: a row on the terminal's terms, rofi's message line in the
// menu.
void Ask(std::string_view above) {
  if (!UnderLauncher()) {
    if (!above.empty()) std::cout << above << "\n";
    std::cout << kQuestion << "\n";
    return;
  }
  std::string page;
  if (!above.empty()) AppendMessage(page, above);
  AppendRow(page, kQuestion, kInfoDatabaseQuestion, {}, false);
  std::cout << page;
}

}  // namespace

bool UnderLauncher() { return std::getenv("ROFI_RETV") != nullptr && !isatty(STDIN_FILENO); }

pid_t LauncherPid() {
  if (const char* outside = std::getenv("ROFI_OUTSIDE")) {
    if (auto pid = base::ParseDecimal(outside); pid && *pid > 1 && *pid <= std::numeric_limits<pid_t>::max()) {
      return static_cast<pid_t>(*pid);
    }
  }
  return getppid();
}

base::Result<bool> AskDatabaseInMenu(std::optional<std::string_view> answer, std::string_view why) {
  // Trimmed as the terminal's question trims its answer; a blank answer is asked for again.
  const std::string path = answer ? std::string(base::TrimSpace(*answer)) : std::string();
  if (path.empty()) {
    Ask(why);
    return false;
  }
  const bool menu = UnderLauncher();
  // A relative path would be relative to wherever the launcher runs; and text that starts neither
  // with "/" nor with "~/" is more likely a password typed into the wrong question than a path.
  if (menu && !path.starts_with('/') && !path.starts_with("~/")) {
    Ask("Not a database path: type the full path, beginning with / or ~/");
    return false;
  }
  // Checked where "~/" leads, saved as typed, as the terminal's question does.
  const std::string expanded = util::ExpandHome(path);
  if (std::string refusal = Refusal(expanded); !refusal.empty()) {
    Ask(menu ? "No database there: " + WithoutPath(refusal, expanded) : refusal);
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
