// The launcher's keys: which action a call asks for, and the help line that names them.
#include "cmd/rofi_actions.h"

#include <array>
#include <string_view>

namespace cmd {
namespace {

// rofi's default bindings of kb-custom-1 to kb-custom-19.
constexpr std::array<std::string_view, util::kRofiKeyCount> kDefaultKeys{
    "Alt+1", "Alt+2", "Alt+3", "Alt+4", "Alt+5", "Alt+6", "Alt+7", "Alt+8", "Alt+9", "Alt+0",
    "Alt+!", "Alt+@", "Alt+#", "Alt+$", "Alt+%", "Alt+^", "Alt+&", "Alt+*", "Alt+("};

std::string_view HelpOf(Action action) {
  switch (action) {
    case Action::kCopyPassword: return "copy password";
    case Action::kCopyUsername: return "copy user name";
    case Action::kCopyUrl: return "copy URL";
    case Action::kCopyTotp: return "copy TOTP";
    case Action::kAutotype: return "auto-type";
    case Action::kTypeUsername: return "type user name";
    case Action::kTypePassword: return "type password";
    case Action::kTypeTotp: return "type TOTP";
    case Action::kOpenUrl: return "open URL";
    case Action::kFields: return "fields";
    case Action::kNone: break;
  }
  return {};
}

}  // namespace

Action ActionFor(int retv, const util::Settings& settings) {
  if (retv == kRetvPicked) return Action::kCopyPassword;
  const int slot = retv - kRetvCustomFirst;
  if (slot >= 0 && slot < static_cast<int>(util::kRofiKeyCount)) return settings.rofi_keys[slot];
  return Action::kNone;
}

std::string HelpLine(const util::Settings& settings) {
  std::string line = "Enter: " + std::string(HelpOf(Action::kCopyPassword));
  for (std::size_t slot = 0; slot < util::kRofiKeyCount; ++slot) {
    if (settings.rofi_keys[slot] == Action::kNone) continue;
    line += " · ";
    line += kDefaultKeys[slot];
    line += ": ";
    line += HelpOf(settings.rofi_keys[slot]);
  }
  return line;
}

}  // namespace cmd
