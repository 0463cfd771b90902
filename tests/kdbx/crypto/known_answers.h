// Reads known-answer files: "[Section]" lines, then records of "Name = value" lines, one blank
// line or more between records, "#" comments.
#pragma once

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace kdbx::testing {

struct KnownAnswer {
  std::string section;
  std::map<std::string, std::string> fields;
  int line = 0;  // where the record starts, for failure messages

  const std::string& operator[](const std::string& name) const {
    static const std::string kAbsent;
    auto it = fields.find(name);
    return it == fields.end() ? kAbsent : it->second;
  }
};

// The records of the file in order; none when it cannot be read.
inline std::vector<KnownAnswer> ReadKnownAnswers(const std::string& path) {
  std::vector<KnownAnswer> records;
  std::ifstream in(path);
  std::string section, text;
  bool open = false;
  for (int number = 1; std::getline(in, text); ++number) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
      open = false;
      continue;
    }
    if (text[first] == '#') continue;
    if (text[first] == '[') {
      section = text.substr(first + 1, text.find(']') - first - 1);
      open = false;
      continue;
    }
    const auto eq = text.find('=');
    if (eq == std::string::npos) continue;
    if (!open) {
      records.push_back(KnownAnswer{section, {}, number});
      open = true;
    }
    auto trim = [](std::string s) {
      s.erase(0, s.find_first_not_of(" \t"));
      s.erase(s.find_last_not_of(" \t\r") + 1);
      return s;
    };
    records.back().fields[trim(text.substr(0, eq))] = trim(text.substr(eq + 1));
  }
  return records;
}

}  // namespace kdbx::testing
