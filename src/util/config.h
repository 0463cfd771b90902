// The process-wide configuration store: one YAML file per user, keys case-insensitive.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "util/config_yaml.h"

namespace util {

// The first configuration directory followed by "/"; set during start-up.
extern std::string ConfigDir;

// The value of key (case-insensitive), nullopt when absent. Only util/settings reads these,
// through its table of keys.
std::optional<ConfigValue> Stored(std::string_view key);
// Every key in the store, lower-cased and sorted.
std::vector<std::string> StoredKeys();
// Settings made by the program take precedence over values read from the file.
void Set(std::string_view key, std::string value);

// Empties the store: no values, no search directories, no file.
void ResetConfig();

// HOME when set and not empty, else the home field of the user's passwd entry; empty when neither
// gives one.
std::string HomeDirectory();

// The per-user configuration directory (XDG_CONFIG_HOME, else ~/.config), then each directory of
// XDG_CONFIG_DIRS, then /etc/xdg and /etc, each joined with name. Relative directories in the XDG
// variables are ignored, as the base-directory rules ask. Fails when HOME is set to a relative
// path, and when no home directory can be found and XDG_CONFIG_HOME is not set; the message is
// the line that start-up ends with.
base::Result<std::vector<std::string>> ConfigSearchList(std::string_view name);

// Adds a search directory: $HOME and $NAME/${NAME} expanded, made absolute and cleaned; a
// directory already in the list is not added twice.
void AddConfigPath(std::string_view dir);
void SetConfigName(std::string_view name);
const std::vector<std::string>& ConfigPaths();

// The first file, in search order, named name.<ext> for the known extensions or plain name, that
// exists and is not a directory.
std::optional<std::string> FindConfigFile();

// A configuration is a few lines; anything near this size is not one.
inline constexpr std::size_t kConfigFileLimit = std::size_t{64} << 10;

// Loads a flat YAML mapping (ParseFlatMapping) from a regular file of at most kConfigFileLimit
// bytes into the store; the store is left as it was on failure, whose message is the refusal of
// ReadRegularFile or the parser's.
base::Status ReadConfigFile(const std::string& path);

// Writes the whole store as YAML. An existing file is replaced atomically (a temporary file in the
// directory of the file a symbolic link points to, synced, renamed over it) and keeps its
// permission bits; a new file gets 0644 less the umask.
base::Status WriteConfigFile(const std::string& path);
// The file that settings made after start-up are saved to (with UpdateConfigFile); empty when
// there is none, or when the one found failed to load and so must not be written over.
void SetConfigFile(std::string path);
const std::string& ConfigFile();

// WriteConfigFile when a setting made by the program differs from the file's; otherwise the file
// is left byte for byte, comments and key order included.
base::Status UpdateConfigFile(const std::string& path);

// Lexical path helpers: Clean resolves "." and "..", doubled and trailing "/"; Join drops empty
// elements and cleans the result.
std::string CleanPath(std::string_view path);
std::string JoinPath(std::initializer_list<std::string_view> parts);

}  // namespace util
