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

std::string ListedText(std::string_view text) {
  std::string out;
  AppendListedText(out, text);
  return out;
}

void AppendListedText(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out += text;
  // Bytes below 0x80 are whole characters in UTF-8, so this never splits one.
  for (std::size_t i = start; i < out.size(); ++i) {
    if (static_cast<unsigned char>(out[i]) < 0x20 || out[i] == 0x7F) out[i] = ' ';
  }
}

std::string ListedLine(const Path& path, char separator) {
  std::string out;
  AppendListedLine(out, path, separator);
  return out;
}

void AppendListedLine(std::string& out, const Path& path, char separator) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i) out += separator;
    AppendListedText(out, path[i]);
  }
}

}  // namespace models
