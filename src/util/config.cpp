// Placeholder store until the configuration module lands.
#include "util/config.h"

#include <map>

namespace util {

std::string ConfigDir;
namespace {
std::map<std::string, std::string, std::less<>> values;
}

std::string GetString(std::string_view key) {
  auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}
void Set(std::string_view key, std::string value) { values[std::string(key)] = std::move(value); }

}  // namespace util
