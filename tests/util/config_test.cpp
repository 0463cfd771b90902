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
  // Only the value found at the first call for a name is saved: a test that sets HOME three times
  // still gets back the one from before the test. A null value unsets the variable.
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
  // Being a destructor, this also runs when a failed ASSERT leaves the test early.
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
  // nullopt stands for a variable that was not set, which is put back differently from one that
  // was set but empty.
  std::map<std::string, std::optional<std::string>> saved_;
};

// The store and the search list belong to the process, not to an object, so both are reset before
// and after each test. Each test also gets a directory of its own, removed at the end.
class ConfigTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetConfig();
    // mkdtemp writes the unique name over the X's, so the template must be a modifiable array, not
    // a pointer to a literal.
    char tmpl[] = "/tmp/tarnwick-config-test-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    ResetConfig();
  }
  // Missing directories are created on the way, so "second/tarnwick.yaml" also makes "second". The
  // stream is closed before the path is returned, so a caller can read the file straight away.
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
  // A ".." removes the name before it, cannot climb above "/", and is kept when a relative path
  // has nothing left to remove: in "a/../../b" the first cancels "a" and the second stays, giving
  // "../b".
  const std::pair<std::string, std::string> clean[] = {
      {"", "."},          {"/", "/"},           {"//a//b/", "/a/b"}, {"/a/./b/../c", "/a/c"},
      {"/../x", "/x"},    {"a/../../b", "../b"}, {"./", "."},        {"a/b/..", "a"},
  };
  for (const auto& [in, want] : clean) EXPECT_EQ(CleanPath(in), want) << in;
  // Empty parts are skipped and the result is cleaned. With nothing but empty parts the result is
  // "", not the "." that CleanPath gives for an empty path.
  EXPECT_EQ(JoinPath({"", "/etc/", "tarnwick"}), "/etc/tarnwick");
  EXPECT_EQ(JoinPath({"", ""}), "");
}

TEST_F(ConfigTest, SearchListFollowsTheXdgScheme) {
  EnvGuard env;
  env.Set("HOME", "/home/u");
  // With both XDG variables unset the defaults apply: .config under HOME, then /etc/xdg.
  env.Set("XDG_CONFIG_HOME", nullptr);
  env.Set("XDG_CONFIG_DIRS", nullptr);
  EXPECT_EQ(ConfigSearchList("tarnwick").value(),
            (std::vector<std::string>{"/home/u/.config/tarnwick", "/etc/xdg/tarnwick", "/etc/tarnwick"}));

  env.Set("XDG_CONFIG_HOME", "/tmp//cfg/./x/../");
  // The two empty entries at the end are dropped. /etc/xdg and /etc still follow the directories
  // listed here, so setting the variable adds places ahead of them.
  env.Set("XDG_CONFIG_DIRS", "/a:/b/::");
  EXPECT_EQ(ConfigSearchList("tarnwick").value(),
            (std::vector<std::string>{"/tmp/cfg/tarnwick", "/a/tarnwick", "/b/tarnwick", "/etc/xdg/tarnwick",
                                      "/etc/tarnwick"}));

  // Relative directories in the XDG variables are ignored; a relative HOME is refused.
  env.Set("XDG_CONFIG_HOME", "rel/cfg");
  env.Set("XDG_CONFIG_DIRS", "also/rel:/abs");
  EXPECT_EQ(ConfigSearchList("tarnwick").value(),
            (std::vector<std::string>{"/home/u/.config/tarnwick", "/abs/tarnwick", "/etc/xdg/tarnwick", "/etc/tarnwick"}));
  // XDG_CONFIG_HOME is still relative and therefore ignored, so the list has to fall back on HOME,
  // which makes the bad HOME matter.
  env.Set("HOME", "rel/home");
  auto relative = ConfigSearchList("tarnwick");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().message(), "Can't retrieve default config: HOME is not an absolute path: \"rel/home\"");
  env.Set("XDG_CONFIG_DIRS", nullptr);

  // Without HOME the passwd entry names the home directory.
  env.Set("XDG_CONFIG_HOME", "");
  env.Set("HOME", "");
  auto list = ConfigSearchList("tarnwick");
  ASSERT_TRUE(list);
  // The home directory of whoever runs the test is unknown, so only the end of the path is
  // compared; the check after it rules out an empty home.
  EXPECT_TRUE(list->front().ends_with("/.config/tarnwick")) << list->front();
  EXPECT_NE(list->front(), "/.config/tarnwick");
}

TEST_F(ConfigTest, SearchDirectoriesAreMadeAbsoluteOnce) {
  EnvGuard env;
  env.Set("HOME", "/home/u");
  env.Set("TARNWICK_TEST_DIR", "/from/env");
  // Both spellings, $NAME and ${NAME}, are expanded before the path is cleaned.
  AddConfigPath("$HOME/.config/tarnwick");
  AddConfigPath("${TARNWICK_TEST_DIR}/x/");
  AddConfigPath("$TARNWICK_TEST_DIR/y");
  AddConfigPath("/home/u/.config/./tarnwick");  // the same as the first
  AddConfigPath("rel");
  // Five paths were added but four remain: the one with "/./" cleans to the same text as the first
  // and is dropped. The relative one is joined to the current directory.
  EXPECT_EQ(ConfigPaths(), (std::vector<std::string>{"/home/u/.config/tarnwick", "/from/env/x", "/from/env/y",
                                                     fs::current_path().string() + "/rel"}));
}

TEST_F(ConfigTest, FindsTheFirstFileByDirectoryThenByName) {
  AddConfigPath(dir_ + "/first");
  AddConfigPath(dir_ + "/second");
  SetConfigName("tarnwick");
  EXPECT_EQ(FindConfigFile(), std::nullopt);

  // The files are added from the lowest rank to the highest, so each new one must take over from
  // the one before: second directory, then no extension, then .yaml, then .json.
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
  // A directory now has the name that won a moment ago, and the .toml link leads nowhere, so the
  // search has to pass over both and settle on the .yaml file.
  fs::create_directory(json);
  fs::create_symlink(dir_ + "/nowhere", dir_ + "/first/tarnwick.toml");
  EXPECT_EQ(FindConfigFile(), yaml);
}

TEST_F(ConfigTest, KeysAreCaseInsensitiveAndProgramSettingsWin) {
  // "empty:" and "~" are two spellings of null, and 12 with and without quotes gives the same text
  // but must stay distinguishable by its plain flag.
  std::string path = Write("c.yaml", "Database: /db.kdbx\nempty:\nnothing: ~\nnumber: 12\nquoted: '12'\n");
  ASSERT_TRUE(ReadConfigFile(path));
  // Packs an entry into a tuple, so that text, plain and null are compared at once and a missing
  // key shows as nullopt.
  auto value = [](std::string_view key) {
    auto v = Stored(key);
    return v ? std::optional(std::tuple(v->text, v->plain, v->null)) : std::nullopt;
  };
  EXPECT_EQ(value("database"), std::tuple("/db.kdbx", true, false));
  EXPECT_EQ(value("DATABASE"), std::tuple("/db.kdbx", true, false));
  EXPECT_EQ(value("empty"), std::tuple("", true, true));
  EXPECT_EQ(value("nothing"), std::tuple("", true, true));
  EXPECT_EQ(value("number"), std::tuple("12", true, false));
  EXPECT_EQ(value("quoted"), std::tuple("12", false, false));
  EXPECT_EQ(value("missing"), std::nullopt);
  // A different key case still reaches the same entry: it replaces the file's value and adds no
  // second key, as the list of keys below shows.
  Set("DataBase", "/other.kdbx");
  Set("New", "x");
  EXPECT_EQ(value("database"), std::tuple("/other.kdbx", false, false));
  EXPECT_EQ(StoredKeys(), (std::vector<std::string>{"database", "empty", "new", "nothing", "number", "quoted"}));
}

// The configuration is a flat mapping of plain values: everything else, alias bombs first, is
// refused before anything is expanded, with the file, line and column.
TEST_F(ConfigTest, LoadFailuresNameThePlaceAndLeaveTheStoreAsItWas) {
  // Each letter after "a" lists the one before it nine times, so "b" stands for 81 values and "z",
  // if expanded, for 9 to the power of 26.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'z'; ++c) {
    bomb += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 9; ++i) bomb += std::string(i ? ", *" : "*") + static_cast<char>(c - 1);
    bomb += "]\n";
  }
  // The end shared by the messages that refuse something other than a plain value.
  const std::string flat = ": the file holds one plain value per key";
  struct Case {
    std::string text;
    std::string message;  // after "While parsing config: <file>"
  } cases[] = {
      {"database: /a\n- item\n", ":2:1: end of map not found"},
      {"a: b: c\n", ":1:5: illegal map value"},
      {"database: /a\n\tkeyfile: /b\n", ":2:1: illegal tab when looking for indentation"},
      {"database: /a\n  bad: indent\n", ":2:6: illegal map value"},
      {"- a\n- b\n", ":1:1: the document is not a mapping"},
      {"just text\n", ":1:1: the document is not a mapping"},
      {"? [a, b]\n: c\n", ":1:3: a key is not a text"},
      {"~: c\n", ":1:1: a key is empty"},
      {"database: /a\nother:\n  nested: 1\n", ":3:3: \"other\" holds a list or mapping" + flat},
      {"list: [1, 2]\n", ":1:7: \"list\" holds a list or mapping" + flat},
      {"database: &d /a\n", ":1:11: an anchor (&) is not allowed" + flat},
      {"a: &d x\nb: *d\n", ":1:4: an anchor (&) is not allowed" + flat},
      {"b: *d\n", ":1:4: the referenced anchor is not defined"},
      {"b: !!str *d\n", ":1:4: a tag (\"tag:yaml.org,2002:str\") is not allowed" + flat},
      {bomb, ":1:4: \"a\" holds a list or mapping" + flat},
      {"database: !!str /a\n", ":1:11: a tag (\"tag:yaml.org,2002:str\") is not allowed" + flat},
      {"database: !secret /a\n", ":1:11: a tag (\"!secret\") is not allowed" + flat},
      {"database: /a\n---\ndatabase: /b\n", ": more than one document"},
      {"keyfile: /k\ndatabase: /h\xffme\n", ":2:13: the file is not UTF-8 text"},
      {"database: \"/a\n", ":1:11: a quoted value has no closing \""},
      {"database: \"/a\\\"\nkeyfile: /k\n", ":1:11: a quoted value has no closing \""},
      {"database: '/a''\nkeyfile: /k\n", ":1:11: a quoted value has no closing '"},
      {"'database: /a\n", ":1:1: a quoted value has no closing '"},
  };
  for (const Case& c : cases) {
    ResetConfig();
    // A good file is loaded first, so that there is something a failed load could damage.
    ASSERT_TRUE(ReadConfigFile(Write("good.yaml", "database: /kept\n")));
    const std::string bad = Write("bad.yaml", c.text);
    auto st = ReadConfigFile(bad);
    ASSERT_FALSE(st) << c.text;
    // Lines and columns count from 1: in "database: !!str /a" the key, colon and space take ten
    // columns, so the tag is reported at 1:11.
    EXPECT_EQ(st.error().message(), "While parsing config: " + bad + c.message) << c.text;
    // Several of the bad texts have a valid database line before the error. The old value must
    // survive those too, so nothing may be stored until the whole file has been accepted.
    EXPECT_EQ(Stored("database")->text, "/kept") << c.text;
  }
}

// Read as the database is read: a regular file, bounded, refused without blocking on a FIFO.
TEST_F(ConfigTest, OnlyASmallRegularFileIsRead) {
  auto missing = ReadConfigFile(dir_ + "/missing.yaml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + dir_ + "/missing.yaml: No such file or directory");

  const std::string fifo = dir_ + "/fifo.yaml";
  // An ordinary open of a FIFO for reading waits for a writer, and none ever comes here, so a
  // blocking open would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = dir_ + "/zero.yaml";
  // The link is followed and the file behind it judged: /dev/zero has no end, so reading it whole
  // would never finish.
  fs::create_symlink("/dev/zero", zero);
  const std::string big = Write("big.yaml", "database: /a\n# " + std::string(64 << 10, 'x') + "\n");
  // Exactly at the limit: 17 bytes up to and including the '#', 65518 of filling and the final
  // newline make 65536. The limit itself is still allowed.
  const std::string fits = Write("fits.yaml", "database: /fits\n#" + std::string((64 << 10) - 18, 'x') + "\n");
  ASSERT_EQ(fs::file_size(fits), 64u << 10);
  const std::pair<std::string, std::string> refused[] = {
      {fifo, "open " + fifo + ": not a regular file (a FIFO)"},
      {zero, "open " + zero + ": not a regular file (a character device)"},
      {big, "open " + big + ": the file is larger than the limit of 64 KiB"},
  };
  for (const auto& [path, message] : refused) {
    auto st = ReadConfigFile(path);
    ASSERT_FALSE(st) << path;
    EXPECT_EQ(st.error().message(), message);
  }
  ASSERT_TRUE(ReadConfigFile(fits));
  EXPECT_EQ(Stored("database")->text, "/fits");
}

TEST_F(ConfigTest, WritesTheWholeStoreWithLowerCaseKeys) {
  std::string path = Write("c.yaml", "Zeta: plain\nDatabase: /old\nCount: 12\nQuoted: \"true\"\nGone: ~\n# a comment\n");
  ASSERT_TRUE(ReadConfigFile(path));
  Set("database", "/new path/db.kdbx");
  ASSERT_TRUE(WriteConfigFile(path));
  // Keys come out in lower case and sorted, and the comment is gone. The plain 12 stays unquoted
  // and "true" keeps its quotes, so neither changes its YAML type on the way through.
  EXPECT_EQ(Read(path), "count: 12\ndatabase: /new path/db.kdbx\ngone: ~\nquoted: \"true\"\nzeta: plain\n");

  // Texts that a YAML reader would take for something else stay texts.
  for (std::string odd : {"123", "yes", "~", "", "2024-01-01", "0x1F", "a: b", "-.inf", "&a", "*b", "!t", "[x]"}) {
    ResetConfig();
    Set("database", odd);
    ASSERT_TRUE(WriteConfigFile(path));
    // The store is emptied between writing and reading, so the text checked below can only have
    // come from the file.
    ResetConfig();
    ASSERT_TRUE(ReadConfigFile(path)) << Read(path);
    EXPECT_EQ(Stored("database")->text, odd) << Read(path);
    // Reading back is not enough: the loader returns 123 as the text "123" with or without quotes.
    // The file must therefore not hold the bare form, which another YAML reader would take for a
    // number.
    EXPECT_NE(Read(path), "database: " + odd + "\n") << odd;
  }
  ResetConfig();
  ASSERT_TRUE(WriteConfigFile(path));
  // An empty store is written as an empty mapping, so the file still has a mapping at its top.
  EXPECT_EQ(Read(path), "{}\n");
}

TEST_F(ConfigTest, WriteReplacesTheFileAtomicallyAndKeepsItsModeAndLink) {
  std::string real = Write("real/tarnwick.yaml", "database: /old\n");
  // 0600 differs from the 0644 that a new file gets, so a mode that was not carried over would
  // show.
  chmod(real.c_str(), 0600);
  fs::create_directory(dir_ + "/cfg");
  std::string link = dir_ + "/cfg/tarnwick.yaml";
  // A relative target counts from the directory of the link, not from the current one, so the
  // writer has to resolve it that way to reach the real file.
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
  // The writer does not create a missing directory; the error names the file that was asked for.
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
    // The child reports by exit status: 0 when the write was refused, 1 when it went through, 2
    // when the rights could not be given up. _exit skips the exit handlers and stream buffers
    // inherited from the test process.
    if (geteuid() == 0 && setuid(65534) != 0) _exit(2);
    _exit(WriteConfigFile(ro) ? 1 : 0);
  }
  int status = 0;
  // The child must have ended before its status and the file are looked at.
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write-back replaced a read-only file";
  EXPECT_EQ(Read(ro), "database: /old\n");
}

// Comments, key order and key case of a hand-written file survive every start that changes
// nothing; a setting that differs from the file's is written.
TEST_F(ConfigTest, UpdateLeavesTheBytesAloneUnlessASettingChanged) {
  const std::string text = "# my settings\nDatabase: /db   # the main one\nclip_timeout: 20\n";
  std::string path = Write("c.yaml", text);
  ASSERT_TRUE(ReadConfigFile(path));
  struct stat before, after;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  ASSERT_TRUE(UpdateConfigFile(path));
  Set("database", "/db");  // the same value, set again by the program
  ASSERT_TRUE(UpdateConfigFile(path));
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  // Replacing a file by rename gives it a new inode number, so an equal number shows that the file
  // was not replaced, even by one with the same bytes.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(Read(path), text);

  Set("database", "/other");
  ASSERT_TRUE(UpdateConfigFile(path));
  // Once one setting differs, the whole store is written: sorted, in lower case and without the
  // comments.
  EXPECT_EQ(Read(path), "clip_timeout: 20\ndatabase: /other\n");

  // A null value set by the program is a change too.
  ResetConfig();
  ASSERT_TRUE(ReadConfigFile(Write("n.yaml", "database:\n")));
  // The file has the key but with a null value, so comparing key names alone would miss this
  // change.
  Set("database", "/typed");
  ASSERT_TRUE(UpdateConfigFile(dir_ + "/n.yaml"));
  EXPECT_EQ(Read(dir_ + "/n.yaml"), "database: /typed\n");
}

}  // namespace
}  // namespace util
