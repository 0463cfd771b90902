// The clipboard writer against stand-in copy tools: which one is chosen, and exactly what it is given.
#include "util/clipboard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace util {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A directory of stand-in tools. Each records its name and arguments, its standard input, and where
// its standard output and error lead, then prints to both (which must reach nobody) and exits with
// the status in TOOL_STATUS.
class ToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tarnwick-tools-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "out");
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland) oldWayland_ = wayland;
    unsetenv("WAYLAND_DISPLAY");
    setenv("TOOL_OUT", (dir_ / "out").c_str(), 1);
    setenv("TOOL_STATUS", "0", 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    if (oldWayland_) setenv("WAYLAND_DISPLAY", oldWayland_->c_str(), 1);
    unsetenv("TOOL_OUT");
    unsetenv("TOOL_STATUS");
    fs::remove_all(dir_);
  }

  void Tools(const std::vector<std::string>& names, const std::string& sub = "bin") {
    fs::create_directories(dir_ / sub);
    for (const std::string& name : names) {
      fs::path p = dir_ / sub / name;
      std::ofstream(p) << "#!/bin/sh\nPATH=/usr/bin:/bin\n"
                          "echo \"$(basename \"$0\") $*\" > \"$TOOL_OUT/args\"\n"
                          "cat > \"$TOOL_OUT/stdin\"\n"
                          "fd1=$(readlink /proc/$$/fd/1); fd2=$(readlink /proc/$$/fd/2)\n"
                          "echo \"$fd1\" > \"$TOOL_OUT/fd1\"; echo \"$fd2\" > \"$TOOL_OUT/fd2\"\n"
                          "echo leaked; echo leaked >&2\n"
                          "exit \"$TOOL_STATUS\"\n";
      chmod(p.c_str(), 0755);
    }
  }
  void UsePath(const std::string& path) {
    setenv("PATH", path.c_str(), 1);
    ChooseCopyTool();
  }
  // The tool line that ran ("name args..."), or "" when none did.
  std::string Ran() { return fs::exists(dir_ / "out" / "args") ? Slurp(dir_ / "out" / "args") : ""; }

  fs::path dir_;
  std::string oldPath_;
  std::optional<std::string> oldWayland_;
};

TEST_F(ToolsTest, ChoosesByPreference) {
  struct {
    std::vector<std::string> tools;
    bool wayland;
    std::string want;
  } cases[] = {
      {{"wl-copy", "wl-paste", "xclip", "xsel"}, true, "wl-copy \n"},
      {{"wl-copy", "wl-paste", "xclip", "xsel"}, false, "xclip -in -selection clipboard\n"},
      {{"wl-copy", "xclip"}, true, "xclip -in -selection clipboard\n"},  // wl-copy needs wl-paste too
      {{"xsel", "termux-clipboard-set", "termux-clipboard-get"}, false, "xsel --input --clipboard\n"},
      {{"termux-clipboard-set", "termux-clipboard-get", "clip.exe", "powershell.exe"}, false, "termux-clipboard-set \n"},
      {{"termux-clipboard-set", "clip.exe", "powershell.exe"}, false, "clip.exe \n"},
      {{"clip.exe"}, false, ""},
      {{}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.tools));
    fs::remove_all(dir_ / "bin");
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    Tools(c.tools);
    if (c.wayland) setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    else unsetenv("WAYLAND_DISPLAY");
    UsePath((dir_ / "bin").string());
    auto st = WriteClipboard("x");
    EXPECT_EQ(st.has_value(), !c.want.empty());
    EXPECT_EQ(Ran(), c.want);
  }
}

TEST_F(ToolsTest, FeedsExactlyTheTextAndKeepsTheToolsOutputAway) {
  Tools({"xclip"});
  UsePath((dir_ / "bin").string());
  const std::string text("pa ss\0\"$(x)\"\n\xc3\xa9", 14);
  ASSERT_TRUE(WriteClipboard(text));
  EXPECT_EQ(Slurp(dir_ / "out" / "stdin"), text);
  EXPECT_EQ(Slurp(dir_ / "out" / "fd1"), "/dev/null\n");
  EXPECT_EQ(Slurp(dir_ / "out" / "fd2"), "/dev/null\n");
  ASSERT_TRUE(WriteClipboard(""));
  EXPECT_EQ(Slurp(dir_ / "out" / "stdin"), "");
}

TEST_F(ToolsTest, ANonZeroExitOrAToolThatDoesNotReadFails) {
  Tools({"xclip"});
  UsePath((dir_ / "bin").string());
  setenv("TOOL_STATUS", "3", 1);
  auto st = WriteClipboard("pw");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), (dir_ / "bin" / "xclip").string() + ": exit status 3");

  // A tool that exits at once: a large text cannot be written, and the writer survives it.
  std::ofstream(dir_ / "bin" / "xclip") << "#!/bin/sh\nexit 0\n";
  EXPECT_FALSE(WriteClipboard(std::string(1 << 20, 'x')));
}

TEST_F(ToolsTest, ToolsInRelativeOrEmptyPathEntriesAreNotUsed) {
  Tools({"xclip"}, "rel");
  Tools({"xsel"});
  fs::path old = fs::current_path();
  fs::current_path(dir_);
  UsePath("rel::" + (dir_ / "bin").string());
  fs::current_path(old);
  ASSERT_TRUE(WriteClipboard("x"));
  EXPECT_EQ(Ran(), "xsel --input --clipboard\n");
}

TEST_F(ToolsTest, LookupHappensOnceAtStartUp) {
  Tools({"xclip"});
  UsePath((dir_ / "bin").string());
  setenv("PATH", "/nonexistent", 1);  // later changes do not matter
  ASSERT_TRUE(WriteClipboard("x"));
  EXPECT_EQ(Ran(), "xclip -in -selection clipboard\n");
}

}  // namespace
}  // namespace util
