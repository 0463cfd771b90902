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

// Plain decimal digits only: "+5", "1h" and "1.5" are not seconds.
std::optional<unsigned> Seconds(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  auto value = base::ParseDecimal(text);
  if (!value || *value > kMaxSeconds) return std::nullopt;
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

std::string Path() { return "a path (without NUL characters)"; }

// A NUL would cut the path short at the system call and open some other file.
bool PathValue(std::string_view text, std::string& out) {
  if (text.find('\0') != std::string_view::npos) return false;
  out = ExpandHome(text);
  return true;
}
std::string SecondsText() { return "a whole number of seconds from 0 to " + std::to_string(kMaxSeconds); }
std::string BooleanText() { return "true or false"; }

const Row kRows[] = {
    {"database", 0, Path, [](const Settings&, std::size_t) { return std::string(); },
     [](std::string_view t, std::size_t, Settings& s) { return PathValue(t, s.database); }},
    {"keyfile", 0, Path, [](const Settings&, std::size_t) { return std::string(); },
     [](std::string_view t, std::size_t, Settings& s) { return PathValue(t, s.keyfile); }},
    {"cache_timeout", 0, SecondsText, [](const Settings& d, std::size_t) { return std::to_string(d.cache_timeout); },
     [](std::string_view t, std::size_t, Settings& s) {
       auto v = Seconds(t);
       return v && (s.cache_timeout = *v, true);
     }},
    {"cache_password", 0, BooleanText, [](const Settings& d, std::size_t) { return std::string(d.cache_password ? "true" : "false"); },
     [](std::string_view t, std::size_t, Settings& s) {
       auto v = Boolean(t);
       return v && (s.cache_password = *v, true);
     }},
    {"clip_timeout", 0, SecondsText, [](const Settings& d, std::size_t) { return std::to_string(d.clip_timeout); },
     [](std::string_view t, std::size_t, Settings& s) {
       auto v = Seconds(t);
       return v && (s.clip_timeout = *v, true);
     }},
    {"copy_tool", 0, [] { return OneOf(kCopyTools); },
     [](const Settings& d, std::size_t) { return std::string(NameOf(kCopyTools, d.copy_tool)); },
     [](std::string_view t, std::size_t, Settings& s) {
       auto v = Lookup(kCopyTools, t);
       return v && (s.copy_tool = *v, true);
     }},
    {"typist", 0, [] { return OneOf(kTypists); },
     [](const Settings& d, std::size_t) { return std::string(NameOf(kTypists, d.typist)); },
     [](std::string_view t, std::size_t, Settings& s) {
       auto v = Lookup(kTypists, t);
       return v && (s.typist = *v, true);
     }},
    {"password_prompt", 0, [] { return OneOf(kPrompts); },
     [](const Settings& d, std::size_t) { return std::string(NameOf(kPrompts, d.password_prompt)); },
     [](std::string_view t, std::size_t, Settings& s) {
       auto v = Lookup(kPrompts, t);
       return v && (s.password_prompt = *v, true);
     }},
    {"rofi_help", 0, BooleanText, [](const Settings& d, std::size_t) { return std::string(d.rofi_help ? "true" : "false"); },
     [](std::string_view t, std::size_t, Settings& s) {
       auto v = Boolean(t);
       return v && (s.rofi_help = *v, true);
     }},
    {kRofiKeyPrefix, kRofiKeyCount, [] { return OneOf(kActions); },
     [](const Settings& d, std::size_t i) { return std::string(NameOf(kActions, d.rofi_keys[i])); },
     [](std::string_view t, std::size_t i, Settings& s) {
       auto v = Lookup(kActions, t);
       return v && (s.rofi_keys[i] = *v, true);
     }},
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
    if (number.empty() || number[0] == '0' || number.size() > 2) continue;
    auto n = Seconds(number);
    if (n && *n >= 1 && *n <= row.count) return Found{&row, *n - 1};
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
