// The settings: a typed record read once from the configuration store, through the one table of
// keys, types, defaults and documentation that also finds unknown keys and bad values.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace util {

enum class CopyToolChoice { kAuto, kXclip, kXsel, kWlCopy, kTermuxClipboardSet, kClipExe };
enum class TypistChoice { kAuto, kXdotool, kWtype, kYdotool };
// How the launcher asks for the master password: typed into rofi's own input line, or through
// pinentry after rofi has closed.
enum class PasswordPrompt { kRofi, kPinentry };
enum class RofiAction {
  kNone,
  kCopyPassword,
  kCopyUsername,
  kCopyUrl,
  kCopyTotp,
  kAutotype,
  kTypeUsername,
  kTypePassword,
  kTypeTotp,
  kOpenUrl,
  kFields,
};

// rofi's custom key bindings kb-custom-1 to kb-custom-19.
inline constexpr std::size_t kRofiKeyCount = 19;

struct Settings {
  std::string database;  // as written in the file; empty when unset
  std::string keyfile;   // empty: no key file
  unsigned cache_timeout = 21600;  // seconds; 0 keeps the cache until the keyring goes
  bool cache_password = true;
  unsigned clip_timeout = 45;  // seconds; 0 leaves the copy on the clipboard
  CopyToolChoice copy_tool = CopyToolChoice::kAuto;
  TypistChoice typist = TypistChoice::kAuto;
  PasswordPrompt password_prompt = PasswordPrompt::kRofi;
  bool rofi_help = true;
  // rofi_keys[i] is what kb-custom-(i + 1) does to the selected entry.
  std::array<RofiAction, kRofiKeyCount> rofi_keys = {
      RofiAction::kAutotype,     RofiAction::kTypeUsername, RofiAction::kTypePassword, RofiAction::kCopyTotp,
      RofiAction::kCopyUsername, RofiAction::kOpenUrl,      RofiAction::kFields,       RofiAction::kTypeTotp,
      RofiAction::kNone,         RofiAction::kNone,         RofiAction::kNone,         RofiAction::kNone,
      RofiAction::kNone,         RofiAction::kNone,         RofiAction::kNone,         RofiAction::kNone,
      RofiAction::kNone,         RofiAction::kNone,         RofiAction::kNone,
  };
};

// A key of the table as the documentation shows it: every key the file may hold, what its value
// may be, and its default.
struct SettingDoc {
  std::string key;
  std::string takes;
  std::string default_text;
};
std::vector<SettingDoc> SettingsTable();

struct SettingsProblem {
  enum class Kind { kUnknownKey, kBadValue };
  Kind kind;
  std::string key;
  // One line without the file's name: `unknown key "clip_timout" (did you mean "clip_timeout"?)`,
  // `cache_timeout takes a whole number of seconds from 0 to 999999999, not "1h"`.
  std::string message;
};

struct SettingsRead {
  Settings settings;  // a key with a bad value keeps its default
  std::vector<SettingsProblem> problems;
};

// Reads every key of the configuration store through the table. Null and empty values count as
// unset.
SettingsRead ReadSettings();

// The settings of this run, set once by start-up; the defaults before that.
const Settings& CurrentSettings();
void UseSettings(Settings settings);
// The database path chosen at a prompt: into this run's settings and into the store, so that the
// write-back saves it.
void SetDatabase(std::string path);

std::string_view RofiActionName(RofiAction action);

}  // namespace util
