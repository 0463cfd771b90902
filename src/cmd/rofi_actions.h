// What each key of the launcher's menu does: the actions, their names in the configuration, and
// the binding of rofi's custom keys kb-custom-1 to kb-custom-19 (configuration keys rofi_key_N).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace cmd {

enum class Action : uint8_t {
  None,
  CopyPassword,
  CopyUsername,
  CopyUrl,
  CopyTotp,
  Autotype,
  TypeUsername,
  TypePassword,
  TypeTotp,
  OpenUrl,
  Fields,
};

inline constexpr int kCustomKeys = 19;

// rofi's ROFI_RETV: 0 the first call, 1 a picked row, 2 typed text that matches no row, 10 to 28
// the custom keys 1 to 19.
inline constexpr int kRetvFirst = 0;
inline constexpr int kRetvPicked = 1;
inline constexpr int kRetvTyped = 2;
inline constexpr int kRetvCustomFirst = 10;

struct Bindings {
  std::array<Action, kCustomKeys> custom{};
  // One line per configuration key whose action is not known; that key does nothing.
  std::string problem;
};

// The defaults (kb-custom-1 auto-type, 2 type the user name, 3 type the password, 4 copy the TOTP
// code, 5 copy the user name, 6 open the URL, 7 the field menu, 8 type the TOTP code), each
// replaced by the configuration key rofi_key_N when it is set.
Bindings ReadBindings();

// What a call with this ROFI_RETV asks for: Enter copies the password, a custom key does what it is
// bound to; none for every other value.
Action ActionFor(int retv, const Bindings& bindings);

// The menu's help line: each bound key (as rofi binds it by default) and what it does.
std::string HelpLine(const Bindings& bindings);

// The configuration key rofi_help: only YAML's false words turn the help line off.
bool HelpWanted();

// The action's name in the configuration, and the action of a name.
std::string_view ActionName(Action action);
std::optional<Action> ActionNamed(std::string_view name);

}  // namespace cmd
