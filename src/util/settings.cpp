// The table of settings keys, and the reading of the configuration store into the typed record.
#include "util/settings.h"

#include <algorithm>
#include <optional>

#include "base/edit_distance.h"
#include "base/text.h"
#include "util/config.h"
#include "util/files.h"

namespace util {
namespace {

constexpr unsigned kMaxSeconds = 999999999;
constexpr std::string_view kRofiKeyPrefix = "rofi_key_";

template <typename T>
struct Named {
  std::string_view name;
  T value;
};

constexpr Named<CopyToolChoice> kCopyTools[] = {
    {"auto", CopyToolChoice::kAuto},       {"xclip", CopyToolChoice::kXclip},
    {"xsel", CopyToolChoice::kXsel},       {"wl-copy", CopyToolChoice::kWlCopy},
    {"termux-clipboard-set", CopyToolChoice::kTermuxClipboardSet}, {"clip.exe", CopyToolChoice::kClipExe},
};
constexpr Named<TypistChoice> kTypists[] = {
    {"auto", TypistChoice::kAuto}, {"xdotool", TypistChoice::kXdotool},
    {"wtype", TypistChoice::kWtype}, {"ydotool", TypistChoice::kYdotool},
};
constexpr Named<PasswordPrompt> kPrompts[] = {{"rofi", PasswordPrompt::kRofi}, {"pinentry", PasswordPrompt::kPinentry}};
constexpr Named<RofiAction> kActions[] = {
    {"copy-password", RofiAction::kCopyPassword}, {"copy-username", RofiAction::kCopyUsername},
    {"copy-url", RofiAction::kCopyUrl},           {"copy-totp", RofiAction::kCopyTotp},
    {"autotype", RofiAction::kAutotype},          {"type-username", RofiAction::kTypeUsername},
    {"type-password", RofiAction::kTypePassword}, {"type-totp", RofiAction::kTypeTotp},
    {"open-url", RofiAction::kOpenUrl},           {"fields", RofiAction::kFields},
    {"none", RofiAction::kNone},
};

template <typename T, std::size_t N>
std::string OneOf(const Named<T> (&names)[N]) {
  std::string out = "one of ";
  for (std::size_t i = 0; i < N; ++i) out += std::string(i ? ", " : "") + std::string(names[i].name);
  return out;
}

template <typename T, std::size_t N>
std::optional<T> Lookup(const Named<T> (&names)[N], std::string_view text) {
  const std::string lower = base::AsciiLower(text);
  for (const auto& n : names) {
    if (n.name == lower) return n.value;
  }
  return std::nullopt;
}

template <typename T, std::size_t N>
std::string_view NameOf(const Named<T> (&names)[N], T value) {
  for (const auto& n : names) {
    if (n.value == value) return n.name;
  }
  return "";
}

// Plain decimal digits only, at most most: "+5", "1h" and "1.5" are no numbers here.
std::optional<unsigned> PlainNumber(std::string_view text, unsigned most) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  auto value = base::ParseDecimal(text);
  if (!value || *value > most) return std::nullopt;
  return static_cast<unsigned>(*value);
}

// YAML's boolean words, in any case.
std::optional<bool> Boolean(std::string_view text) {
  const std::string lower = base::AsciiLower(text);
  if (lower == "true" || lower == "yes" || lower == "on") return true;
  if (lower == "false" || lower == "no" || lower == "off") return false;
  return std::nullopt;
}

// One row per key, or per numbered family of keys (rofi_key_1 to rofi_key_19). Apply stores a
// parsed text into the record and says whether it parsed; index is the family member, from 0.
struct Row {
  std::string_view key;
  std::size_t count;  // 0 for a single key
  std::string (*takes)();
  std::string (*default_text)(const Settings& defaults, std::size_t index);
  bool (*apply)(std::string_view text, std::size_t index, Settings& out);
};

// Where a row's value lives in the record.
template <auto Member>
struct Field {
  static auto& Of(Settings& s, std::size_t) { return s.*Member; }
  static const auto& Of(const Settings& s, std::size_t) { return s.*Member; }
};
struct RofiKeyField {
  static RofiAction& Of(Settings& s, std::size_t i) { return s.rofi_keys[i]; }
  static const RofiAction& Of(const Settings& s, std::size_t i) { return s.rofi_keys[i]; }
};

// The kinds of value: each says what it takes, shows a default and parses a text.
template <typename F>
struct PathKind {
  static std::string Takes() { return "a path (without NUL characters)"; }
  static std::string Default(const Settings&, std::size_t) { return ""; }
  static bool Apply(std::string_view text, std::size_t i, Settings& s) {
    // A NUL would cut the path short at the system call and open some other file.
    if (text.find('\0') != std::string_view::npos) return false;
    F::Of(s, i) = ExpandHome(text);
    return true;
  }
};

template <typename F>
struct SecondsKind {
  static std::string Takes() { return "a whole number of seconds from 0 to " + std::to_string(kMaxSeconds); }
  static std::string Default(const Settings& d, std::size_t i) { return std::to_string(F::Of(d, i)); }
  static bool Apply(std::string_view text, std::size_t i, Settings& s) {
    auto v = PlainNumber(text, kMaxSeconds);
    return v && (F::Of(s, i) = *v, true);
  }
};

template <typename F>
struct BooleanKind {
  static std::string Takes() { return "true or false"; }
  static std::string Default(const Settings& d, std::size_t i) { return F::Of(d, i) ? "true" : "false"; }
  static bool Apply(std::string_view text, std::size_t i, Settings& s) {
    auto v = Boolean(text);
    return v && (F::Of(s, i) = *v, true);
  }
};

template <typename F, const auto& Names>
struct ChoiceKind {
  static std::string Takes() { return OneOf(Names); }
  static std::string Default(const Settings& d, std::size_t i) { return std::string(NameOf(Names, F::Of(d, i))); }
  static bool Apply(std::string_view text, std::size_t i, Settings& s) {
    auto v = Lookup(Names, text);
    return v && (F::Of(s, i) = *v, true);
  }
};

template <typename Kind>
constexpr Row Make(std::string_view key, std::size_t count = 0) {
  return Row{key, count, Kind::Takes, Kind::Default, Kind::Apply};
}

const Row kRows[] = {
    Make<PathKind<Field<&Settings::database>>>("database"),
    Make<PathKind<Field<&Settings::keyfile>>>("keyfile"),
    Make<SecondsKind<Field<&Settings::cache_timeout>>>("cache_timeout"),
    Make<BooleanKind<Field<&Settings::cache_password>>>("cache_password"),
    Make<SecondsKind<Field<&Settings::clip_timeout>>>("clip_timeout"),
    Make<ChoiceKind<Field<&Settings::copy_tool>, kCopyTools>>("copy_tool"),
    Make<ChoiceKind<Field<&Settings::typist>, kTypists>>("typist"),
    Make<ChoiceKind<Field<&Settings::password_prompt>, kPrompts>>("password_prompt"),
    Make<BooleanKind<Field<&Settings::rofi_help>>>("rofi_help"),
    Make<ChoiceKind<RofiKeyField, kActions>>(kRofiKeyPrefix, kRofiKeyCount),
};

struct Found {
  const Row* row;
  std::size_t index;
};

// The row and family member that a lower-case key names; family members are numbered from 1,
// without leading zeros.
std::optional<Found> Find(std::string_view key) {
  for (const Row& row : kRows) {
    if (row.count == 0) {
      if (key == row.key) return Found{&row, 0};
      continue;
    }
    if (!key.starts_with(row.key)) continue;
    std::string_view number = key.substr(row.key.size());
    if (number.starts_with('0')) continue;
    auto n = PlainNumber(number, static_cast<unsigned>(row.count));
    if (n && *n >= 1) return Found{&row, *n - 1};
  }
  return std::nullopt;
}

std::string KeyName(const Row& row, std::size_t index) {
  return row.count == 0 ? std::string(row.key) : std::string(row.key) + std::to_string(index + 1);
}

// The known key closest to a misspelt one, when it is close enough to be what was meant.
std::optional<std::string> Nearest(std::string_view key) {
  std::optional<std::string> best;
  std::size_t best_distance = 0;
  for (const SettingDoc& doc : SettingsTable()) {
    std::size_t d = base::EditDistance(key, doc.key);
    if (!best || d < best_distance) {
      best = doc.key;
      best_distance = d;
    }
  }
  if (best && best_distance <= std::max<std::size_t>(2, key.size() / 3)) return best;
  return std::nullopt;
}

struct Current {
  Settings settings;
  std::string file;
  std::optional<base::Error> load_error;
  std::optional<base::Error> value_error;
};

Current& TheCurrent() {
  static Current current;
  return current;
}

}  // namespace

std::vector<SettingDoc> SettingsTable() {
  const Settings defaults;
  std::vector<SettingDoc> docs;
  for (const Row& row : kRows) {
    for (std::size_t i = 0; i < std::max<std::size_t>(row.count, 1); ++i) {
      docs.push_back({KeyName(row, i), row.takes(), row.default_text(defaults, i)});
    }
  }
  return docs;
}

SettingsRead ReadSettings() {
  SettingsRead read;
  for (const std::string& key : StoredKeys()) {
    auto found = Find(key);
    if (!found) {
      std::string message = "unknown key " + base::Quote(key);
      if (auto near = Nearest(key)) message += " (did you mean " + base::Quote(*near) + "?)";
      read.problems.push_back({SettingsProblem::Kind::kUnknownKey, key, std::move(message)});
      continue;
    }
    auto value = Stored(key);
    if (!value || value->null || value->text.empty()) continue;
    const Row& row = *found->row;
    if (!row.apply(value->text, found->index, read.settings)) {
      read.problems.push_back(
          {SettingsProblem::Kind::kBadValue, key, key + " takes " + row.takes() + ", not " + base::Quote(value->text)});
    }
  }
  return read;
}

std::string ExpandHome(std::string_view path) {
  if (path != "~" && !path.starts_with("~/")) return std::string(path);
  const std::string home = HomeDirectory();
  if (home.empty()) return std::string(path);
  return home + std::string(path.substr(1));
}

const Settings& CurrentSettings() { return TheCurrent().settings; }

void UseSettings(Settings settings, std::string file, std::optional<base::Error> load_error,
                 std::optional<base::Error> value_error) {
  TheCurrent() = Current{std::move(settings), std::move(file), std::move(load_error), std::move(value_error)};
}

void SetDatabase(std::string path) {
  Set("database", path);
  TheCurrent().settings.database = ExpandHome(path);
}

const std::string& SettingsFile() { return TheCurrent().file; }

std::optional<base::Error> SettingsError() {
  const Current& c = TheCurrent();
  return c.value_error ? c.value_error : c.load_error;
}

base::Result<std::string> DatabaseToOpen() {
  const Current& c = TheCurrent();
  if (c.value_error) return base::Fail(*c.value_error);
  if (c.settings.database.empty()) {
    if (c.load_error) return base::Fail(*c.load_error);
    return base::Fail(base::ErrorKind::Other,
                      "no database configured: set database: in " + base::Printable(c.file));
  }
  if (auto checked = CheckRegularFile(c.settings.database, kDatabaseFileLimit); !checked) {
    return base::Fail(checked.error().Wrap("", " (set as database: in " + base::Printable(c.file) + ")"));
  }
  return c.settings.database;
}

std::string_view RofiActionName(RofiAction action) { return NameOf(kActions, action); }

}  // namespace util
