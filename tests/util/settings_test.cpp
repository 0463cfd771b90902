// Tests of the settings table: each type's parsing, the problems it reports, and the manual page's
// list of keys against the table.
#include "util/settings.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "util/config.h"

namespace util {
namespace {

namespace fs = std::filesystem;

// Loads text as the configuration file and reads the settings from it.
SettingsRead ReadFrom(const std::string& text) {
  char tmpl[] = "/tmp/tarnwick-settings-test-XXXXXX";
  const int fd = mkstemp(tmpl);
  EXPECT_GE(fd, 0);
  close(fd);
  std::ofstream(tmpl) << text;
  ResetConfig();
  EXPECT_TRUE(ReadConfigFile(tmpl)) << text;
  fs::remove(tmpl);
  SettingsRead read = ReadSettings();
  ResetConfig();
  return read;
}

std::vector<std::string> Messages(const SettingsRead& read) {
  std::vector<std::string> out;
  for (const auto& p : read.problems) out.push_back(p.message);
  return out;
}

TEST(SettingsTest, AnEmptyFileGivesTheDefaults) {
  Settings want;
  EXPECT_EQ(want.cache_timeout, 21600u);
  EXPECT_TRUE(want.cache_password);
  EXPECT_EQ(want.clip_timeout, 45u);
  EXPECT_EQ(want.copy_tool, CopyToolChoice::kAuto);
  EXPECT_EQ(want.typist, TypistChoice::kAuto);
  EXPECT_EQ(want.password_prompt, PasswordPrompt::kRofi);
  EXPECT_TRUE(want.rofi_help);
  const std::vector<std::string> actions = {"autotype", "type-username", "type-password", "copy-totp",
                                            "copy-username", "open-url", "fields", "type-totp"};
  for (std::size_t i = 0; i < kRofiKeyCount; ++i) {
    EXPECT_EQ(RofiActionName(want.rofi_keys[i]), i < actions.size() ? actions[i] : "none") << i;
  }
  for (const char* text : {"", "{}\n", "database:\nkeyfile: ~\nclip_timeout: ''\ncopy_tool:\n"}) {
    SettingsRead read = ReadFrom(text);
    EXPECT_TRUE(read.problems.empty()) << text;
    EXPECT_TRUE(read.settings == want) << text;
  }
}

TEST(SettingsTest, EveryTypeReadsItsValues) {
  SettingsRead read = ReadFrom(
      "Database: /db.kdbx\nkeyfile: \"~/k.keyx\"\ncache_timeout: 0\ncache_password: Off\nclip_timeout: \"999999999\"\n"
      "copy_tool: wl-copy\ntypist: YDOTOOL\npassword_prompt: pinentry\nrofi_help: no\nrofi_key_1: copy-url\n"
      "rofi_key_19: autotype\nROFI_KEY_8: none\n");
  EXPECT_EQ(Messages(read), std::vector<std::string>{});
  Settings want;
  want.database = "/db.kdbx";
  want.keyfile = HomeDirectory() + "/k.keyx";
  want.cache_timeout = 0;
  want.cache_password = false;
  want.clip_timeout = 999999999;
  want.copy_tool = CopyToolChoice::kWlCopy;
  want.typist = TypistChoice::kYdotool;
  want.password_prompt = PasswordPrompt::kPinentry;
  want.rofi_help = false;
  want.rofi_keys[0] = RofiAction::kCopyUrl;
  want.rofi_keys[18] = RofiAction::kAutotype;
  want.rofi_keys[7] = RofiAction::kNone;  // the others keep their defaults
  EXPECT_TRUE(read.settings == want);
}

TEST(SettingsTest, BadValuesKeepTheDefaultAndSayWhatTheKeyTakes) {
  const std::string seconds = " takes a whole number of seconds from 0 to 999999999, not ";
  const struct {
    std::string line;
    std::string message;
  } cases[] = {
      {"cache_timeout: 1h", "cache_timeout" + seconds + "\"1h\""},
      {"clip_timeout: -5", "clip_timeout" + seconds + "\"-5\""},
      {"clip_timeout: +5", "clip_timeout" + seconds + "\"+5\""},
      {"clip_timeout: 1.5", "clip_timeout" + seconds + "\"1.5\""},
      {"clip_timeout: 1000000000", "clip_timeout" + seconds + "\"1000000000\""},
      {"clip_timeout: 99999999999999999999999", "clip_timeout" + seconds + "\"99999999999999999999999\""},
      {"cache_password: maybe", "cache_password takes true or false, not \"maybe\""},
      {"rofi_help: 1", "rofi_help takes true or false, not \"1\""},
      {"copy_tool: pbcopy",
       "copy_tool takes one of auto, xclip, xsel, wl-copy, termux-clipboard-set, clip.exe, not \"pbcopy\""},
      {"typist: xte", "typist takes one of auto, xdotool, wtype, ydotool, not \"xte\""},
      {"password_prompt: gui", "password_prompt takes one of rofi, pinentry, not \"gui\""},
      {"rofi_key_3: copy-pass",
       "rofi_key_3 takes one of copy-password, copy-username, copy-url, copy-totp, autotype, type-username, "
       "type-password, type-totp, open-url, fields, none, not \"copy-pass\""},
      {"database: \"/a\\0b\"", "database takes a path (without NUL characters), not \"/a\\x00b\""},
      {"keyfile: \"\\0\"", "keyfile takes a path (without NUL characters), not \"\\x00\""},
      {"clip_timeout: \"1\\e[31m\"", "clip_timeout" + seconds + "\"1\\x1b[31m\""},
  };
  for (const auto& c : cases) {
    SettingsRead read = ReadFrom(c.line + "\n");
    ASSERT_EQ(read.problems.size(), 1u) << c.line;
    EXPECT_EQ(read.problems[0].kind, SettingsProblem::Kind::kBadValue);
    EXPECT_EQ(read.problems[0].message, c.message);
    EXPECT_TRUE(read.settings == Settings{}) << c.line;
  }
}

TEST(SettingsTest, UnknownKeysNameTheNearestKnownOne) {
  const std::pair<std::string, std::string> cases[] = {
      {"clip_timout", "unknown key \"clip_timout\" (did you mean \"clip_timeout\"?)"},
      {"databse", "unknown key \"databse\" (did you mean \"database\"?)"},
      {"key_file", "unknown key \"key_file\" (did you mean \"keyfile\"?)"},
      {"rofi_key_20", "unknown key \"rofi_key_20\" (did you mean \"rofi_key_2\"?)"},
      {"rofi_key_0", "unknown key \"rofi_key_0\" (did you mean \"rofi_key_1\"?)"},
      {"rofi_key_01", "unknown key \"rofi_key_01\" (did you mean \"rofi_key_1\"?)"},
      {"colour", "unknown key \"colour\""},
  };
  for (const auto& [key, message] : cases) {
    SettingsRead read = ReadFrom(key + ": 5\ndatabase: /db\n");
    ASSERT_EQ(read.problems.size(), 1u) << key;
    EXPECT_EQ(read.problems[0].kind, SettingsProblem::Kind::kUnknownKey);
    EXPECT_EQ(read.problems[0].key, key);
    EXPECT_EQ(read.problems[0].message, message);
    EXPECT_EQ(read.settings.database, "/db");
  }
}

TEST(SettingsTest, ATildeAtTheStartIsTheHomeDirectory) {
  const std::string home = HomeDirectory();
  ASSERT_FALSE(home.empty());
  const std::pair<std::string, std::string> cases[] = {
      {"~", home},          {"~/", home + "/"},  {"~/kp/db.kdbx", home + "/kp/db.kdbx"},
      {"~me/db", "~me/db"}, {"a/~/b", "a/~/b"},  {"/abs/~", "/abs/~"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ExpandHome(in), want) << in;
}

TEST(SettingsTest, ProgramSettingsReachTheRecordAndTheStore) {
  ResetConfig();
  UseSettings(Settings{});
  SetDatabase("~/typed.kdbx");
  EXPECT_EQ(CurrentSettings().database, HomeDirectory() + "/typed.kdbx");
  EXPECT_EQ(ReadSettings().settings.database, HomeDirectory() + "/typed.kdbx");
  EXPECT_EQ(Stored("database")->text, "~/typed.kdbx");  // saved as typed
  ResetConfig();
  UseSettings(Settings{});
}

// The manual page's key paragraphs of the CONFIGURATION section, without font escapes and macro
// names, by key; a numbered family's one heading ("rofi_key_1 to rofi_key_19") gives each member
// the family's paragraph.
std::map<std::string, std::string> ManualKeyParagraphs() {
  std::ifstream in(std::string(TARNWICK_TEST_DATA_DIR) + "/../../doc/tarnwick.1.in");
  EXPECT_TRUE(in) << "manual page not found";
  std::vector<std::pair<std::string, std::string>> headed;
  std::string line;
  bool in_section = false, in_keys = false, heading_next = false;
  const std::regex escapes(R"(\\%|\\f[BIRP]|\\&|")");
  const std::regex macro(R"(^\.(B|BR|I|IR|RB|RI)\s+)");
  while (std::getline(in, line)) {
    if (line.starts_with(".SH")) in_section = line == ".SH CONFIGURATION";
    if (in_section && line == "The keys:") in_keys = true;
    if (!in_section || !in_keys) continue;
    if (line == ".PP") break;
    if (line == ".TP") {
      heading_next = true;
      continue;
    }
    if (line.starts_with(".\\\"")) continue;
    std::string text = std::regex_replace(std::regex_replace(line, macro, ""), escapes, "");
    text = std::regex_replace(std::regex_replace(text, std::regex(R"(\\-)"), "-"), std::regex(R"(\s+)"), " ");
    if (heading_next) {
      headed.emplace_back(text, "");
      heading_next = false;
    } else if (!headed.empty()) {
      headed.back().second += text + " ";
    }
  }
  std::map<std::string, std::string> paragraphs;
  for (const auto& [heading, text] : headed) {
    std::smatch m;
    if (std::regex_match(heading, m, std::regex(R"((\w+_)1 to \1(\d+))"))) {
      for (int i = 1; i <= std::stoi(m[2]); ++i) paragraphs[std::string(m[1]) + std::to_string(i)] = text;
    } else {
      paragraphs[heading] = text;
    }
  }
  return paragraphs;
}

TEST(SettingsTest, TheManualListsEveryKeyOfTheTableWithItsValuesAndDefault) {
  const auto paragraphs = ManualKeyParagraphs();
  std::set<std::string> manual_keys, table_keys;
  for (const auto& kv : paragraphs) manual_keys.insert(kv.first);
  for (const SettingDoc& doc : SettingsTable()) {
    table_keys.insert(doc.key);
    auto it = paragraphs.find(doc.key);
    if (it == paragraphs.end()) continue;  // reported by the comparison below
    const std::string& paragraph = it->second;
    if (doc.takes.starts_with("one of ")) {
      const std::string values = doc.takes.substr(7);
      for (std::size_t start = 0; start < values.size();) {
        std::size_t comma = values.find(", ", start);
        const std::string value = values.substr(start, comma - start);
        EXPECT_NE(paragraph.find(value), std::string::npos) << doc.key << " does not name " << value;
        start = comma == std::string::npos ? values.size() : comma + 2;
      }
    }
    if (doc.default_text.empty()) continue;
    if (doc.key.starts_with("rofi_key_")) {
      // The family's paragraph lists the members' defaults as "1 autotype, 2 type-username, ...".
      const std::string number = doc.key.substr(doc.key.rfind('_') + 1);
      if (doc.default_text != "none") {
        EXPECT_NE(paragraph.find(" " + number + " " + doc.default_text + ","), std::string::npos)
            << doc.key << ": " << paragraph;
      }
    } else {
      EXPECT_NE(paragraph.find("Default " + doc.default_text), std::string::npos) << doc.key << ": " << paragraph;
    }
  }
  EXPECT_EQ(manual_keys, table_keys);
}

}  // namespace
}  // namespace util
