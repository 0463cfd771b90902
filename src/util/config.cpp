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
#include <yaml-cpp/yaml.h>

#include "base/text.h"
#include "util/files.h"

namespace util {

std::string ConfigDir;

namespace {

struct Store {
  std::map<std::string, YAML::Node> file_values;  // sorted, so the written file is stable
  std::map<std::string, std::string> set_values;
  std::vector<std::string> paths;
  std::string name;
  std::string file;
};

Store& TheStore() {
  static Store store;
  return store;
}

const char* const kExtensions[] = {"json", "toml",  "yaml",   "yml", "properties", "props",
                                   "prop", "hcl",   "tfvars", "dotenv", "env",     "ini"};

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// HOME when set, else the home field of the user's passwd entry; empty when neither gives one.
std::string HomeDir() {
  std::string home = Env("HOME");
  if (!home.empty()) return home;
  char buf[4096];
  struct passwd pw;
  struct passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) return found->pw_dir;
  return "";
}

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
        out += s.substr(i);
        break;
      }
      out += Env(std::string(s.substr(i + 2, close - i - 2)).c_str());
      i = close;
      continue;
    }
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

// A copy with every mapping key lower-cased; fails on keys that are not texts.
bool Lowered(const YAML::Node& in, YAML::Node& out) {
  if (in.IsMap()) {
    out = YAML::Node(YAML::NodeType::Map);
    for (const auto& kv : in) {
      if (!kv.first.IsScalar() && !kv.first.IsNull()) return false;
      YAML::Node child;
      if (!Lowered(kv.second, child)) return false;
      out[base::ToLower(kv.first.IsScalar() ? kv.first.Scalar() : "")] = child;
    }
  } else if (in.IsSequence()) {
    out = YAML::Node(YAML::NodeType::Sequence);
    for (const auto& item : in) {
      YAML::Node child;
      if (!Lowered(item, child)) return false;
      out.push_back(child);
    }
  } else {
    out = YAML::Clone(in);
  }
  return true;
}

// True for texts that a YAML reader would take for a boolean, a number or a date when written
// plain; those are written quoted so that they stay texts.
bool LooksLikeNonText(std::string_view s) {
  const std::string lower = base::AsciiLower(s);
  for (const char* word : {"y", "yes", "n", "no", "true", "false", "on", "off", ".inf", "+.inf", "-.inf", ".nan"}) {
    if (lower == word) return true;
  }
  std::string_view body = lower;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  if (body.empty()) return false;
  bool starts_numeric = (body[0] >= '0' && body[0] <= '9') || (body[0] == '.' && body.size() > 1 && body[1] >= '0' && body[1] <= '9');
  return starts_numeric && body.find_first_not_of("0123456789abcdefxo._:+-") == std::string_view::npos;
}

void EmitText(YAML::Emitter& e, const std::string& s) {
  if (LooksLikeNonText(s)) e << YAML::DoubleQuoted;
  e << s;
}

void Emit(YAML::Emitter& e, const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Map:
      e << YAML::BeginMap;
      for (const auto& kv : n) {
        e << YAML::Key << kv.first.Scalar() << YAML::Value;
        Emit(e, kv.second);
      }
      e << YAML::EndMap;
      break;
    case YAML::NodeType::Sequence:
      e << YAML::BeginSeq;
      for (const auto& item : n) Emit(e, item);
      e << YAML::EndSeq;
      break;
    case YAML::NodeType::Scalar:
      // A plain scalar keeps its YAML type; a quoted or tagged one was a text and stays one.
      if (n.Tag() == "?") {
        e << n.Scalar();
      } else {
        EmitText(e, n.Scalar());
      }
      break;
    default:
      e << YAML::Null;
      break;
  }
}

std::string Render() {
  const Store& s = TheStore();
  YAML::Emitter e;
  e << YAML::BeginMap;
  auto file_it = s.file_values.begin();
  auto set_it = s.set_values.begin();
  // Both maps are sorted: merge them, a program setting replacing the file's value.
  while (file_it != s.file_values.end() || set_it != s.set_values.end()) {
    bool take_set = file_it == s.file_values.end() || (set_it != s.set_values.end() && set_it->first <= file_it->first);
    if (take_set) {
      if (file_it != s.file_values.end() && file_it->first == set_it->first) ++file_it;
      e << YAML::Key << set_it->first << YAML::Value;
      EmitText(e, set_it->second);
      ++set_it;
    } else {
      e << YAML::Key << file_it->first << YAML::Value;
      Emit(e, file_it->second);
      ++file_it;
    }
  }
  e << YAML::EndMap;
  return std::string(e.c_str()) + "\n";
}


}  // namespace

std::optional<StoredValue> Stored(std::string_view key) {
  const Store& s = TheStore();
  std::string k = base::ToLower(key);
  if (auto it = s.set_values.find(k); it != s.set_values.end()) return StoredValue{StoredValue::Shape::kText, it->second};
  auto it = s.file_values.find(k);
  if (it == s.file_values.end()) return std::nullopt;
  if (it->second.IsScalar()) return StoredValue{StoredValue::Shape::kText, it->second.Scalar()};
  if (it->second.IsMap() || it->second.IsSequence()) return StoredValue{StoredValue::Shape::kNested, ""};
  return StoredValue{};
}

std::vector<std::string> StoredKeys() {
  const Store& s = TheStore();
  std::vector<std::string> keys;
  for (const auto& kv : s.file_values) keys.push_back(kv.first);
  for (const auto& kv : s.set_values) {
    if (!s.file_values.contains(kv.first)) keys.push_back(kv.first);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

void Set(std::string_view key, std::string value) { TheStore().set_values[base::ToLower(key)] = std::move(value); }

void ResetConfig() { TheStore() = Store(); }

base::Result<std::vector<std::string>> ConfigSearchList(std::string_view name) {
  std::string user_dir = Env("XDG_CONFIG_HOME");
  if (user_dir.empty()) {
    std::string home = HomeDir();
    if (home.empty()) return base::Fail(base::ErrorKind::Other, "no home directory");
    user_dir = home + "/.config";
  }
  std::vector<std::string> list = {JoinPath({user_dir, name})};
  std::string dirs = Env("XDG_CONFIG_DIRS");
  for (std::size_t start = 0; !dirs.empty() && start <= dirs.size();) {
    std::size_t colon = dirs.find(':', start);
    if (colon == std::string::npos) colon = dirs.size();
    // An empty element would name a directory relative to wherever the program is run.
    if (colon > start) list.push_back(JoinPath({std::string_view(dirs).substr(start, colon - start), name}));
    start = colon + 1;
  }
  list.push_back(JoinPath({"/etc/xdg", name}));
  list.push_back(JoinPath({"/etc", name}));
  return list;
}

void AddConfigPath(std::string_view dir) {
  std::string abs = AbsolutePath(dir);
  auto& paths = TheStore().paths;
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
  auto content = ReadFile(path);
  if (!content) return base::Fail(content.error());
  YAML::Node doc;
  try {
    doc = YAML::Load(std::string(base::AsText(*content)));
  } catch (const YAML::Exception& e) {
    return base::Fail(base::ErrorKind::Other, std::string("While parsing config: ") + e.what());
  }
  if (doc.IsNull()) return {};
  YAML::Node lowered;
  if (!doc.IsMap()) return base::Fail(base::ErrorKind::Other, "While parsing config: the document is not a mapping");
  if (!Lowered(doc, lowered)) return base::Fail(base::ErrorKind::Other, "While parsing config: a key is not a text");
  std::map<std::string, YAML::Node> values;
  for (const auto& kv : lowered) values[kv.first.Scalar()] = kv.second;
  TheStore().file_values = std::move(values);
  return {};
}

base::Status WriteConfigFile(const std::string& path) {
  std::string text;
  try {
    text = Render();
  } catch (const YAML::Exception& e) {
    return base::Fail(base::ErrorKind::Other, e.what());
  }
  return ReplaceFile(path, text);
}

base::Status UpdateConfigFile(const std::string& path) {
  auto current = ReadFile(path);
  try {
    if (current && base::AsText(*current) == Render()) return {};
  } catch (const YAML::Exception&) {
    // WriteConfigFile reports it.
  }
  return WriteConfigFile(path);
}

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
  return joined.empty() ? "" : CleanPath(joined);
}

}  // namespace util
