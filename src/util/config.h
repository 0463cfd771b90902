// The process-wide configuration store: one YAML file per user, keys case-insensitive.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace util {

// The first configuration directory followed by "/"; set during start-up.
extern std::string ConfigDir;

// A value as the store holds it. Only util/settings reads these, through its table of keys.
struct StoredValue {
  enum class Shape { kNull, kText, kNested };
  Shape shape = Shape::kNull;
  std::string text;  // the scalar's text; empty for null and nested values
};
// The value of key (case-insensitive), nullopt when absent.
std::optional<StoredValue> Stored(std::string_view key);
// Every key in the store, lower-cased and sorted.
std::vector<std::string> StoredKeys();
// Settings made by the program take precedence over values read from the file.
void Set(std::string_view key, std::string value);

// Empties the store: no values, no search directories, no file.
void ResetConfig();

// The per-user configuration directory (XDG_CONFIG_HOME, else ~/.config), then each directory of
// XDG_CONFIG_DIRS, then /etc/xdg and /etc, each joined with name. Fails when no home directory
// can be found and XDG_CONFIG_HOME is not set.
base::Result<std::vector<std::string>> ConfigSearchList(std::string_view name);

// Adds a search directory: $HOME and $NAME/${NAME} expanded, made absolute and cleaned; a
// directory already in the list is not added twice.
void AddConfigPath(std::string_view dir);
void SetConfigName(std::string_view name);
const std::vector<std::string>& ConfigPaths();

// The first file, in search order, named name.<ext> for the known extensions or plain name, that
// exists and is not a directory.
std::optional<std::string> FindConfigFile();

// Loads a YAML mapping into the store (keys lower-cased); the store is left as it was on failure,
// whose message is the system's error or "While parsing config: " and the parser's message.
base::Status ReadConfigFile(const std::string& path);

// Writes the whole store as YAML. An existing file is replaced atomically (a temporary file in the
// directory of the file a symbolic link points to, synced, renamed over it) and keeps its
// permission bits; a new file gets 0644 less the umask.
base::Status WriteConfigFile(const std::string& path);
// The file that settings made after start-up are saved to (with UpdateConfigFile); empty when
// there is none, or when the one found failed to load and so must not be written over.
void SetConfigFile(std::string path);
const std::string& ConfigFile();

// WriteConfigFile, skipped when the file already holds exactly the text it would write: the
// result is the same file, without the cost of syncing it on every start.
base::Status UpdateConfigFile(const std::string& path);

// Lexical path helpers: Clean resolves "." and "..", doubled and trailing "/"; Join drops empty
// elements and cleans the result.
std::string CleanPath(std::string_view path);
std::string JoinPath(std::initializer_list<std::string_view> parts);

}  // namespace util
