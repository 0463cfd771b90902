// The launcher's actions as one table, and their binding to rofi's custom keys. The only place that
// reads rofi_help and rofi_key_1 to rofi_key_19.
#include "cmd/rofi_actions.h"

#include "base/text.h"
#include "util/config.h"

namespace cmd {
namespace {

struct ActionRow {
  Action action;
  std::string_view name;  // in the configuration
  std::string_view help;  // in the menu's help line
};

constexpr std::array<ActionRow, 11> kActions{{
    {Action::CopyPassword, "copy-password", "copy password"},
    {Action::CopyUsername, "copy-username", "copy user name"},
    {Action::CopyUrl, "copy-url", "copy URL"},
    {Action::CopyTotp, "copy-totp", "copy TOTP"},
    {Action::Autotype, "autotype", "auto-type"},
    {Action::TypeUsername, "type-username", "type user name"},
    {Action::TypePassword, "type-password", "type password"},
    {Action::TypeTotp, "type-totp", "type TOTP"},
    {Action::OpenUrl, "open-url", "open URL"},
    {Action::Fields, "fields", "fields"},
    {Action::None, "none", ""},
}};

constexpr std::array<Action, 8> kDefaultCustom{Action::Autotype,     Action::TypeUsername, Action::TypePassword,
                                               Action::CopyTotp,     Action::CopyUsername, Action::OpenUrl,
                                               Action::Fields,       Action::TypeTotp};

// rofi's default bindings of kb-custom-1 to kb-custom-19.
constexpr std::array<std::string_view, kCustomKeys> kDefaultKeys{
    "Alt+1", "Alt+2", "Alt+3", "Alt+4", "Alt+5", "Alt+6", "Alt+7", "Alt+8", "Alt+9", "Alt+0",
    "Alt+!", "Alt+@", "Alt+#", "Alt+$", "Alt+%", "Alt+^", "Alt+&", "Alt+*", "Alt+("};

const ActionRow& RowOf(Action action) {
  for (const ActionRow& row : kActions) {
    if (row.action == action) return row;
  }
  return kActions.back();
}

std::string ValidNames() {
  std::string names;
  for (const ActionRow& row : kActions) {
    if (!names.empty()) names += ", ";
    names += row.name;
  }
  return names;
}

}  // namespace

std::string_view ActionName(Action action) { return RowOf(action).name; }

std::optional<Action> ActionNamed(std::string_view name) {
  for (const ActionRow& row : kActions) {
    if (row.name == name) return row.action;
  }
  return std::nullopt;
}

Bindings ReadBindings() {
  Bindings bindings;
  std::copy(kDefaultCustom.begin(), kDefaultCustom.end(), bindings.custom.begin());
  for (int slot = 1; slot <= kCustomKeys; ++slot) {
    const std::string key = "rofi_key_" + std::to_string(slot);
    const std::string value(base::TrimSpace(util::GetString(key)));
    if (value.empty()) continue;
    if (auto action = ActionNamed(base::AsciiLower(value))) {
      bindings.custom[slot - 1] = *action;
      continue;
    }
    bindings.custom[slot - 1] = Action::None;
    if (!bindings.problem.empty()) bindings.problem += "; ";
    bindings.problem += key + ": unknown action " + base::Quote(value) + " (valid: " + ValidNames() + ")";
  }
  return bindings;
}

Action ActionFor(int retv, const Bindings& bindings) {
  if (retv == kRetvPicked) return Action::CopyPassword;
  if (retv >= kRetvCustomFirst && retv < kRetvCustomFirst + kCustomKeys) return bindings.custom[retv - kRetvCustomFirst];
  return Action::None;
}

std::string HelpLine(const Bindings& bindings) {
  std::string line = "Enter: " + std::string(RowOf(Action::CopyPassword).help);
  for (int slot = 0; slot < kCustomKeys; ++slot) {
    if (bindings.custom[slot] == Action::None) continue;
    line += " · ";
    line += kDefaultKeys[slot];
    line += ": ";
    line += RowOf(bindings.custom[slot]).help;
  }
  return line;
}

bool HelpWanted() {
  const std::string text = base::AsciiLower(base::TrimSpace(util::GetString("rofi_help")));
  return text != "false" && text != "no" && text != "off";
}

}  // namespace cmd
