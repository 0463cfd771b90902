// What each key of the launcher's menu does: Enter copies the password, and rofi's custom keys
// kb-custom-1 to kb-custom-19 do what the settings rofi_key_1 to rofi_key_19 bind them to.
#pragma once

#include <string>

#include "util/settings.h"

namespace cmd {

using Action = util::RofiAction;

// rofi's ROFI_RETV: 0 the first call, 1 a picked row, 2 typed text that matches no row, 10 to 28
// the custom keys 1 to 19.
inline constexpr int kRetvFirst = 0;
inline constexpr int kRetvPicked = 1;
inline constexpr int kRetvTyped = 2;
inline constexpr int kRetvCustomFirst = 10;

// What a call with this ROFI_RETV asks for; none for every value but a pick and a custom key.
Action ActionFor(int retv, const util::Settings& settings);

// The menu's help line: Enter, then each bound custom key (as rofi binds it by default) and what it
// does.
std::string HelpLine(const util::Settings& settings);

}  // namespace cmd
