// Splitting command lines into paths and joining paths into lines.
#include "models/path.h"

namespace models {

Path QueryFromArgs(const std::vector<std::string>& args) {
  Path query;
  for (const std::string& arg : args) {
    size_t start = 0;
    while (true) {
      size_t slash = arg.find('/', start);
      query.push_back(arg.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
  }
  return query;
}

std::string PathText(const Path& path, char separator) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i) out += separator;
    out += path[i];
  }
  return out;
}

}  // namespace models
