// Real documents: every corpus database that KeePassXC opens is exported by keepassxc-cli as XML
// and read here; paths, passwords, history and attachment references must match the manifest.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kdbx/content.h"

namespace kdbx {

using base::AsBytes;

namespace {

namespace fs = std::filesystem;

fs::path CorpusDir() {
  const char* env = std::getenv("TARNWICK_CORPUS_DIR");
  return env != nullptr && *env != '\0' ? fs::path(env) : fs::path(TARNWICK_CORPUS_DIR);
}

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The export's XML text, or nothing when keepassxc-cli fails.
std::optional<std::string> Export(const fs::path& dir, const YAML::Node& db, const fs::path& password_file) {
  {
    std::ofstream pw(password_file, std::ios::trunc);
    pw << (db["password"].IsNull() ? "" : db["password"].as<std::string>()) << "\n";
  }
  std::string cmd = "keepassxc-cli export -q -f xml";
  if (!db["keyfile"].IsNull()) cmd += " -k " + ShellQuote((dir / db["keyfile"].as<std::string>()).string());
  if (db["password"].IsNull()) cmd += " --no-password";
  cmd += " " + ShellQuote((dir / db["file"].as<std::string>()).string()) + " <" + ShellQuote(password_file.string()) +
         " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  char buf[65536];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  if (pclose(p) != 0) return std::nullopt;
  return out;
}

struct Walk {
  std::vector<std::pair<std::vector<std::string>, std::string>> entries;  // path, password
  int groups = 0;
  int history = 0;
  std::vector<int64_t> refs;
};

void Visit(const Entry& e, Walk& w) {
  for (const auto& ref : e.Binaries) w.refs.push_back(ref.Value.ID);
  for (const auto& h : e.Histories) {
    for (const auto& old : h.Entries) {
      ++w.history;
      Visit(old, w);
    }
  }
}

// Subgroups first, then the group's own entries, as the manifest lists them.
void Visit(const Group& g, std::vector<std::string> path, Walk& w) {
  ++w.groups;
  path.push_back(g.Name);
  for (const auto& sub : g.Groups) Visit(sub, path, w);
  for (const auto& e : g.Entries) {
    auto p = path;
    p.emplace_back(e.GetTitle());
    w.entries.emplace_back(p, std::string(e.GetPassword()));
    Visit(e, w);
  }
}

TEST(KeePassXCExportTest, CorpusDocumentsReadAsTheManifestSays) {
  const fs::path dir = CorpusDir();
  if (!fs::exists(dir / "manifest.json")) GTEST_SKIP() << "no corpus at " << dir;
  if (std::system("keepassxc-cli --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "keepassxc-cli is not installed";
  const fs::path password_file = fs::temp_directory_path() / ("tarnwick-export-pw-" + std::to_string(getpid()));
  int checked = 0;
  for (const auto& db : YAML::LoadFile((dir / "manifest.json").string())) {
    bool by_keepassxc = false;
    for (const auto& v : db["verified_by"]) by_keepassxc |= v.as<std::string>().starts_with("keepassxc-cli");
    if (!by_keepassxc) continue;  // KeePassXC refuses or misreads these files itself
    const std::string file = db["file"].as<std::string>();
    SCOPED_TRACE(file);
    ++checked;
    auto xml = Export(dir, db, password_file);
    ASSERT_TRUE(xml) << "keepassxc-cli could not export it";

    DBContent content;
    auto s = ReadDocument(content, AsBytes(*xml));
    ASSERT_TRUE(s) << s.error().message();
    ASSERT_TRUE(content.Meta);
    ASSERT_TRUE(content.Root);
    Walk w;
    for (const auto& g : content.Root->Groups) Visit(g, {}, w);

    const auto& expected = db["entries"];
    ASSERT_EQ(w.entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(w.entries[i].first, expected[i]["path"].as<std::vector<std::string>>()) << "entry " << i;
      EXPECT_EQ(w.entries[i].second, expected[i]["password"].as<std::string>()) << "entry " << i;
    }
    EXPECT_EQ(w.groups, db["facts"]["groups"].as<int>());
    EXPECT_EQ(w.history, db["facts"]["history_entries"].as<int>());
    EXPECT_EQ(static_cast<int>(w.refs.size()), db["facts"]["attachment_refs"].as<int>());
    // Exports of format-3.1 databases keep the attachments in the meta data.
    if (!db["kdbx_version"].as<std::string>().starts_with("3")) continue;
    for (int64_t id : w.refs) {
      const Binary* b = content.Meta->Binaries.Find(id);
      ASSERT_NE(b, nullptr) << "attachment " << id;
      auto clear = b->GetContentBytes();
      EXPECT_TRUE(clear) << "attachment " << id << ": " << clear.error().message();
    }
  }
  fs::remove(password_file);
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace kdbx
