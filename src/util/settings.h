// The settings: a typed record read once from the configuration store, through the one table of
// keys, types, defaults and documentation that also finds unknown keys and bad values.
#pragma once

#include <array>
#include <optional>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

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

  bool operator==(const Settings&) const = default;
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

// "~" alone or "~/" at the start means the home directory; other paths are used as written.
std::string ExpandHome(std::string_view path);

// The settings of this run, set once by start-up; the defaults before that. file is the
// configuration file they came from (or that a first run made); load_error says why that file
// could not be read, value_error names the first key whose value does not parse.
const Settings& CurrentSettings();
void UseSettings(Settings settings, std::string file = {}, std::optional<base::Error> load_error = {},
                 std::optional<base::Error> value_error = {});
// The database path chosen at a prompt, as typed: into this run's settings ("~/" expanded) and
// into the store, so that the write-back saves it.
void SetDatabase(std::string path);
const std::string& SettingsFile();

// Why this run's settings cannot be used, if they cannot: a bad value, else a file that failed to
// load. The launcher shows it instead of asking for anything.
std::optional<base::Error> SettingsError();

// The database that a command opens: a regular file that can be read. Fails with a bad value's
// error; with no database set, with the load error or "no database configured: set database: in
// <file>"; and with the open error of the file, followed by " (set as database: in <file>)".
base::Result<std::string> DatabaseToOpen();

std::string_view RofiActionName(RofiAction action);

}  // namespace util
