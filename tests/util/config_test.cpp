// Tests of the configuration store: search list, file search order, YAML loading with any key
// case, and the atomic write-back.
#include "util/config.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include <gtest/gtest.h>

namespace util {
namespace {

namespace fs = std::filesystem;

// Sets environment variables for one test and puts the old values back afterwards.
class EnvGuard {
 public:
  void Set(const char* name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class ConfigTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetConfig();
    char tmpl[] = "/tmp/tarnwick-config-test-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    ResetConfig();
  }
  std::string Write(const std::string& name, const std::string& text) {
    fs::path p = fs::path(dir_) / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    return p.string();
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_;
};

TEST(PathTest, CleansLikeTheSystemResolvesPaths) {
  const std::pair<std::string, std::string> clean[] = {
      {"", "."},          {"/", "/"},           {"//a//b/", "/a/b"}, {"/a/./b/../c", "/a/c"},
      {"/../x", "/x"},    {"a/../../b", "../b"}, {"./", "."},        {"a/b/..", "a"},
  };
  for (const auto& [in, want] : clean) EXPECT_EQ(CleanPath(in), want) << in;
  EXPECT_EQ(JoinPath({"", "/etc/", "tarnwick"}), "/etc/tarnwick");
  EXPECT_EQ(JoinPath({"", ""}), "");
}

TEST_F(ConfigTest, SearchListFollowsTheXdgScheme) {
  EnvGuard env;
  env.Set("HOME", "/home/u");
  env.Set("XDG_CONFIG_HOME", nullptr);
  env.Set("XDG_CONFIG_DIRS", nullptr);
  EXPECT_EQ(ConfigSearchList("tarnwick").value(),
            (std::vector<std::string>{"/home/u/.config/tarnwick", "/etc/xdg/tarnwick", "/etc/tarnwick"}));

  env.Set("XDG_CONFIG_HOME", "/tmp//cfg/./x/../");
  env.Set("XDG_CONFIG_DIRS", "/a:/b/::");
  EXPECT_EQ(ConfigSearchList("tarnwick").value(),
            (std::vector<std::string>{"/tmp/cfg/tarnwick", "/a/tarnwick", "/b/tarnwick", "/etc/xdg/tarnwick",
                                      "/etc/tarnwick"}));

  // Without HOME the passwd entry names the home directory.
  env.Set("XDG_CONFIG_HOME", "");
  env.Set("HOME", "");
  auto list = ConfigSearchList("tarnwick");
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->front().ends_with("/.config/tarnwick")) << list->front();
  EXPECT_NE(list->front(), "/.config/tarnwick");
}

TEST_F(ConfigTest, SearchDirectoriesAreMadeAbsoluteOnce) {
  EnvGuard env;
  env.Set("HOME", "/home/u");
  env.Set("TARNWICK_TEST_DIR", "/from/env");
  AddConfigPath("$HOME/.config/tarnwick");
  AddConfigPath("${TARNWICK_TEST_DIR}/x/");
  AddConfigPath("$TARNWICK_TEST_DIR/y");
  AddConfigPath("/home/u/.config/./tarnwick");  // the same as the first
  AddConfigPath("rel");
  EXPECT_EQ(ConfigPaths(), (std::vector<std::string>{"/home/u/.config/tarnwick", "/from/env/x", "/from/env/y",
                                                     fs::current_path().string() + "/rel"}));
}

TEST_F(ConfigTest, FindsTheFirstFileByDirectoryThenByName) {
  AddConfigPath(dir_ + "/first");
  AddConfigPath(dir_ + "/second");
  SetConfigName("tarnwick");
  EXPECT_EQ(FindConfigFile(), std::nullopt);

  std::string second = Write("second/tarnwick.yaml", "");
  EXPECT_EQ(FindConfigFile(), second);
  // A file without extension comes last in its directory, but its directory comes first.
  std::string plain = Write("first/tarnwick", "");
  EXPECT_EQ(FindConfigFile(), plain);
  std::string yaml = Write("first/tarnwick.yaml", "");
  EXPECT_EQ(FindConfigFile(), yaml);
  std::string json = Write("first/tarnwick.json", "");
  EXPECT_EQ(FindConfigFile(), json);
  // Directories and dangling links do not count.
  fs::remove(json);
  fs::create_directory(json);
  fs::create_symlink(dir_ + "/nowhere", dir_ + "/first/tarnwick.toml");
  EXPECT_EQ(FindConfigFile(), yaml);
}

TEST_F(ConfigTest, KeysAreCaseInsensitiveAndProgramSettingsWin) {
  std::string path = Write("c.yaml", "Database: /db.kdbx\nOther:\n  Nested: 1\nempty:\nnothing: ~\n");
  ASSERT_TRUE(ReadConfigFile(path));
  using Shape = StoredValue::Shape;
  auto shape_and_text = [](std::string_view key) {
    auto v = Stored(key);
    return v ? std::optional(std::pair(v->shape, v->text)) : std::nullopt;
  };
  EXPECT_EQ(shape_and_text("database"), std::pair(Shape::kText, std::string("/db.kdbx")));
  EXPECT_EQ(shape_and_text("DATABASE"), std::pair(Shape::kText, std::string("/db.kdbx")));
  EXPECT_EQ(shape_and_text("empty"), std::pair(Shape::kNull, std::string()));
  EXPECT_EQ(shape_and_text("nothing"), std::pair(Shape::kNull, std::string()));
  EXPECT_EQ(shape_and_text("other"), std::pair(Shape::kNested, std::string()));
  EXPECT_EQ(shape_and_text("missing"), std::nullopt);
  Set("DataBase", "/other.kdbx");
  Set("New", "x");
  EXPECT_EQ(shape_and_text("database"), std::pair(Shape::kText, std::string("/other.kdbx")));
  EXPECT_EQ(StoredKeys(), (std::vector<std::string>{"database", "empty", "new", "nothing", "other"}));
}

TEST_F(ConfigTest, LoadFailuresLeaveTheStoreAsItWas) {
  struct Case {
    std::string text;
    std::string message_start;
  };
  const Case cases[] = {
      {"database: [unclosed\n", "While parsing config: yaml-cpp: error at line"},
      {"- a\n- b\n", "While parsing config: "},
      {"just text\n", "While parsing config: "},
      {"? [a, b]\n: c\n", "While parsing config: "},
  };
  for (const Case& c : cases) {
    ResetConfig();
    ASSERT_TRUE(ReadConfigFile(Write("good.yaml", "database: /kept\n")));
    auto st = ReadConfigFile(Write("bad.yaml", c.text));
    ASSERT_FALSE(st) << c.text;
    EXPECT_TRUE(st.error().message().starts_with(c.message_start)) << st.error().message();
    EXPECT_EQ(Stored("database")->text, "/kept") << c.text;
  }
  auto missing = ReadConfigFile(dir_ + "/missing.yaml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + dir_ + "/missing.yaml: No such file or directory");
}

TEST_F(ConfigTest, WritesTheWholeStoreWithLowerCaseKeys) {
  std::string path = Write("c.yaml",
                           "Zeta: plain\nDatabase: /old\nCount: 12\nQuoted: \"true\"\nList: [a, B]\n"
                           "Map:\n  Inner: x\n# a comment\n");
  ASSERT_TRUE(ReadConfigFile(path));
  Set("database", "/new path/db.kdbx");
  ASSERT_TRUE(WriteConfigFile(path));
  EXPECT_EQ(Read(path),
            "count: 12\ndatabase: /new path/db.kdbx\nlist:\n  - a\n  - B\nmap:\n  inner: x\nquoted: \"true\"\n"
            "zeta: plain\n");

  // Texts that a YAML reader would take for something else stay texts.
  for (std::string odd : {"123", "yes", "~", "", "2024-01-01", "0x1F", "a: b", "-.inf"}) {
    ResetConfig();
    Set("database", odd);
    ASSERT_TRUE(WriteConfigFile(path));
    ResetConfig();
    ASSERT_TRUE(ReadConfigFile(path));
    EXPECT_EQ(Stored("database")->text, odd) << Read(path);
    EXPECT_NE(Read(path), "database: " + odd + "\n") << odd;
  }
  ResetConfig();
  ASSERT_TRUE(WriteConfigFile(path));
  EXPECT_EQ(Read(path), "{}\n");
}

TEST_F(ConfigTest, WriteReplacesTheFileAtomicallyAndKeepsItsModeAndLink) {
  std::string real = Write("real/tarnwick.yaml", "database: /old\n");
  chmod(real.c_str(), 0600);
  fs::create_directory(dir_ + "/cfg");
  std::string link = dir_ + "/cfg/tarnwick.yaml";
  fs::create_symlink("../real/tarnwick.yaml", link);

  ASSERT_TRUE(ReadConfigFile(link));
  Set("database", "/new");
  ASSERT_TRUE(WriteConfigFile(link));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "../real/tarnwick.yaml");
  EXPECT_EQ(Read(real), "database: /new\n");
  struct stat st;
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Nothing is left beside either file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ + "/real"), {}), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ + "/cfg"), {}), 1);

  // A new file gets 0644 less the umask.
  mode_t old_mask = umask(022);
  std::string fresh = dir_ + "/fresh.yaml";
  ASSERT_TRUE(WriteConfigFile(fresh));
  umask(old_mask);
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(ConfigTest, WriteFailuresNameTheFile) {
  auto no_dir = WriteConfigFile(dir_ + "/missing/tarnwick.yaml");
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().message(), "open " + dir_ + "/missing/tarnwick.yaml: No such file or directory");
  fs::create_directory(dir_ + "/adir");
  auto is_dir = WriteConfigFile(dir_ + "/adir");
  ASSERT_FALSE(is_dir);
  EXPECT_EQ(is_dir.error().message(), "open " + dir_ + "/adir: Is a directory");
}

TEST_F(ConfigTest, ReadOnlyFileIsNotReplaced) {
  // The directory is writable for everyone, so only the file's own bits can stop the rename.
  chmod(dir_.c_str(), 0777);
  std::string ro = Write("ro.yaml", "database: /old\n");
  chmod(ro.c_str(), 0444);
  Set("database", "/new");
  // Root may write any file: try as an unprivileged user in a child process.
  pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && setuid(65534) != 0) _exit(2);
    _exit(WriteConfigFile(ro) ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write-back replaced a read-only file";
  EXPECT_EQ(Read(ro), "database: /old\n");
}

TEST_F(ConfigTest, UpdateLeavesAFileThatIsAlreadyCurrent) {
  std::string path = Write("c.yaml", "database: /db\n");
  ASSERT_TRUE(ReadConfigFile(path));
  struct stat before, after;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  ASSERT_TRUE(UpdateConfigFile(path));
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);

  Set("database", "/other");
  ASSERT_TRUE(UpdateConfigFile(path));
  EXPECT_EQ(Read(path), "database: /other\n");
}

}  // namespace
}  // namespace util
