// The configuration store: search list, YAML loading with lower-cased keys, and atomic write-back.
#include "util/config.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>

#include "base/text.h"
#include "util/config_yaml.h"
#include "util/files.h"

namespace util {

// Keeps one process-wide store with two layers of values, those loaded from a file and those set
// by the program, and answers a lookup from the set layer first. Search directories and a base
// name go into the same store and must be there before a file is looked for. Loading swaps the
// file layer alone, so settings made earlier survive it. Saving merges the layers, renders them as
// YAML and hands the text to an atomic replace.
std::string ConfigDir;

namespace {

struct Store {
  FlatMapping file_values;
  std::map<std::string, std::string> set_values;
  std::vector<std::string> paths;
  std::string name;
  // Held for callers only: neither finding nor loading a file sets it.
  std::string file;
};

// Built on the first call, so it is ready even for code that runs during static initialisation.
Store& TheStore() {
  static Store store;
  return store;
}

// Order is priority within a directory: name.json hides name.yaml. The extension only helps to
// find a file, as ReadConfigFile parses every one as YAML.
const char* const kExtensions[] = {"json", "toml",  "yaml",   "yml", "properties", "props",
                                   "prop", "hcl",   "tfvars", "dotenv", "env",     "ini"};

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

std::string HomeDirectory() {
  std::string home = Env("HOME");
  if (!home.empty()) return home;
  char buf[4096];
  struct passwd pw;
  struct passwd* found = nullptr;
  // getpwuid_r returns 0 with a null result when the user has no entry, so both are tested. pw_dir
  // points into buf and is copied into the returned string before buf goes.
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) return found->pw_dir;
  return "";
}

namespace {

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Replaces $NAME and ${NAME} by the variable's value (empty when unset); other "$" stay.
std::string ExpandEnv(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '$' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    if (s[i + 1] == '{') {
      std::size_t close = s.find('}', i + 2);
      if (close == std::string_view::npos) {
        // Without a closing brace the rest of the text, "${" included, is copied unchanged.
        out += s.substr(i);
        break;
      }
      out += Env(std::string(s.substr(i + 2, close - i - 2)).c_str());
      i = close;
      continue;
    }
    // For "$A_1/x" j stops at 4, the name is "A_1", and i is left at 3 so that the loop's
    // increment lands on the "/".
    std::size_t j = i + 1;
    while (j < s.size() && IsNameChar(s[j])) ++j;
    if (j == i + 1) {
      out += '$';
      continue;
    }
    out += Env(std::string(s.substr(i + 1, j - i - 1)).c_str());
    i = j - 1;
  }
  return out;
}

std::string AbsolutePath(std::string_view dir) {
  std::string p(dir);
  if (p == "$HOME" || p.starts_with("$HOME/")) p = Env("HOME") + p.substr(5);
  p = ExpandEnv(p);
  if (!p.starts_with("/")) {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) p = std::string(cwd) + "/" + p;
  }
  return CleanPath(p);
}

std::string Render() {
  const Store& s = TheStore();
  FlatMapping merged = s.file_values;
  // Marked as not plain, so a text such as "45" or "true" is written quoted and reads back as
  // text.
  for (const auto& [key, text] : s.set_values) merged[key] = ConfigValue{text, false, false};
  return RenderFlatMapping(merged);
}

// True when a setting made by the program differs from what the file holds.
bool Changed() {
  const Store& s = TheStore();
  for (const auto& [key, text] : s.set_values) {
    auto it = s.file_values.find(key);
    // A null has empty text, so without the null test setting "" over "key:" would pass for no
    // change. Quoting is not compared: "45" set over a plain 45 is no difference.
    if (it == s.file_values.end() || it->second.null || it->second.text != text) return true;
  }
  return false;
}

}  // namespace

std::optional<ConfigValue> Stored(std::string_view key) {
  const Store& s = TheStore();
  std::string k = base::ToLower(key);
  if (auto it = s.set_values.find(k); it != s.set_values.end()) return ConfigValue{it->second, false, false};
  if (auto it = s.file_values.find(k); it != s.file_values.end()) return it->second;
  return std::nullopt;
}

std::vector<std::string> StoredKeys() {
  const Store& s = TheStore();
  std::vector<std::string> keys;
  for (const auto& kv : s.file_values) keys.push_back(kv.first);
  for (const auto& kv : s.set_values) {
    if (!s.file_values.contains(kv.first)) keys.push_back(kv.first);
  }
  // Keys known only to the program were appended after the file's, so the two sorted runs still
  // need one sort.
  std::sort(keys.begin(), keys.end());
  return keys;
}

void Set(std::string_view key, std::string value) { TheStore().set_values[base::ToLower(key)] = std::move(value); }

// ConfigDir lives outside the store and keeps its value.
void ResetConfig() { TheStore() = Store(); }

base::Result<std::vector<std::string>> ConfigSearchList(std::string_view name) {
  // A relative HOME would put the configuration wherever the program happens to be run.
  if (const std::string home = Env("HOME"); !home.empty() && !home.starts_with("/")) {
    return base::Fail(base::ErrorKind::Other, "Can't retrieve default config: HOME is not an absolute path: " + base::Quote(home));
  }
  std::string user_dir = Env("XDG_CONFIG_HOME");
  if (!user_dir.starts_with("/")) {
    std::string home = HomeDirectory();
    if (home.empty()) return base::Fail(base::ErrorKind::Other, "Can't retrieve default config");
    user_dir = home + "/.config";
  }
  std::vector<std::string> list = {JoinPath({user_dir, name})};
  std::string dirs = Env("XDG_CONFIG_DIRS");
  // "/a::b:/c" gives /a and /c. The last element ends at dirs.size(), which moves start past the
  // end and stops the loop.
  for (std::size_t start = 0; !dirs.empty() && start <= dirs.size();) {
    std::size_t colon = dirs.find(':', start);
    if (colon == std::string::npos) colon = dirs.size();
    // An empty or relative element would name a directory below wherever the program is run.
    if (colon > start && dirs[start] == '/') list.push_back(JoinPath({std::string_view(dirs).substr(start, colon - start), name}));
    start = colon + 1;
  }
  list.push_back(JoinPath({"/etc/xdg", name}));
  list.push_back(JoinPath({"/etc", name}));
  return list;
}

void AddConfigPath(std::string_view dir) {
  std::string abs = AbsolutePath(dir);
  auto& paths = TheStore().paths;
  // Compared after cleaning, so "/a/./b/" matches "/a/b"; the directory keeps its first place in
  // the search order.
  for (const auto& p : paths) {
    if (p == abs) return;
  }
  paths.push_back(abs);
}

void SetConfigName(std::string_view name) { TheStore().name = std::string(name); }

const std::vector<std::string>& ConfigPaths() { return TheStore().paths; }

void SetConfigFile(std::string path) { TheStore().file = std::move(path); }

const std::string& ConfigFile() { return TheStore().file; }

std::optional<std::string> FindConfigFile() {
  const Store& s = TheStore();
  auto usable = [](const std::string& p) {
    // stat follows symbolic links, so a dangling link is passed over.
    struct stat st;
    return stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  };
  for (const auto& dir : s.paths) {
    for (const char* ext : kExtensions) {
      std::string p = dir + "/" + s.name + "." + ext;
      if (usable(p)) return p;
    }
    std::string plain = dir + "/" + s.name;
    if (usable(plain)) return plain;
  }
  return std::nullopt;
}

base::Status ReadConfigFile(const std::string& path) {
  auto content = ReadRegularFile(path, kConfigFileLimit);
  if (!content) return base::Fail(content.error());
  auto values = ParseFlatMapping(base::AsText(*content), path);
  if (!values) return base::Fail(values.error());
  // Reached only once reading and parsing have both succeeded. Keys missing from the new file
  // disappear from this layer.
  TheStore().file_values = std::move(*values);
  return {};
}

base::Status WriteConfigFile(const std::string& path) { return ReplaceFile(path, Render()); }

base::Status UpdateConfigFile(const std::string& path) {
  if (!Changed()) return {};
  return WriteConfigFile(path);
}

// Works on the text alone, using parts as a stack: "/a/../../b" becomes "/b" and "../x/.." becomes
// "..". Symbolic links are not consulted, so "link/.." turns into "." wherever the link leads.
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    if (part == "..") {
      // A kept ".." cannot be cancelled by another, so "../.." stays whole; at the root a surplus
      // ".." is dropped.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  // All-empty input gives "", where CleanPath would give ".". A later part with a leading "/" does
  // not restart the path: "/a" and "/b" join to "/a/b".
  return joined.empty() ? "" : CleanPath(joined);
}

}  // namespace util
