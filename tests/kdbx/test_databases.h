// The small databases committed in tests/data, as listed in its manifest.json: file, password and
// how each was made, with the entries each holds. Read by one loader for every test that uses them.
#pragma once

#include <yaml-cpp/yaml.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace kdbx::testdata {

struct TestDatabase {
  std::string file, made_by, format, cipher, kdf, password;
  std::map<std::string, std::string> entries;  // "Group/Title" -> password
  base::Bytes data;
};

inline base::Bytes ReadTestFile(const std::string& name) {
  std::ifstream in(std::string(TARNWICK_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  return base::Bytes(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<TestDatabase> TestDatabases() {
  std::vector<TestDatabase> out;
  for (const auto& e : YAML::LoadFile(std::string(TARNWICK_TEST_DATA_DIR) + "/manifest.json")) {  // JSON is YAML
    TestDatabase d{e["file"].as<std::string>(), e["made_by"].as<std::string>(), e["format"].as<std::string>(),
                   e["cipher"].as<std::string>(), e["kdf"].as<std::string>(), e["password"].as<std::string>(), {}, {}};
    for (const auto& kv : e["entries"]) d.entries[kv.first.as<std::string>()] = kv.second.as<std::string>();
    d.data = ReadTestFile(d.file);
    out.push_back(std::move(d));
  }
  return out;
}

// The one database of that format, cipher and KDF.
inline TestDatabase TestDatabaseOf(const std::string& format, const std::string& cipher, const std::string& kdf) {
  for (auto& d : TestDatabases()) {
    if (d.format == format && d.cipher == cipher && d.kdf == kdf) return d;
  }
  return {};
}

}  // namespace kdbx::testdata
