// The clipboard writer against stand-in copy tools: which one is chosen, exactly what it is given, and
// how the detached keeper takes the copy back.
#include "util/clipboard.h"
#include "util/settings.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <sys/wait.h>

#include <algorithm>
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

// A file that does not exist gives "", not an error; State relies on this for a process that is
// gone. Binary mode keeps every byte as written.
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
  // The process id in the directory name keeps test processes running side by side apart, and
  // remove_all clears what an earlier process with the same id left behind.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tarnwick-tools-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "out");
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    // Without a display our own selection owner cannot start, so the tools are what is tried.
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
      // The value is copied into a string, as the unsetenv that follows may invalidate the pointer
      // from getenv.
      if (const char* value = std::getenv(name)) oldDisplays_.emplace_back(name, value);
      unsetenv(name);
    }
    setenv("TOOL_OUT", (dir_ / "out").c_str(), 1);
    setenv("TOOL_STATUS", "0", 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    for (const auto& [name, value] : oldDisplays_) setenv(name.c_str(), value.c_str(), 1);
    unsetenv("TOOL_OUT");
    unsetenv("TOOL_STATUS");
    // Settings outlive a single test, so a copy tool forced by one would otherwise decide the
    // choice in the next.
    UseSettings(Settings{});
    fs::remove_all(dir_);
  }

  void Tools(const std::vector<std::string>& names, const std::string& sub = "bin") {
    fs::create_directories(dir_ / sub);
    for (const std::string& name : names) {
      fs::path p = dir_ / sub / name;
      // The temporary stream closes at the end of this statement, which matters because Linux
      // refuses to execute a file still open for writing.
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
  // ChooseCopyTool has to follow the change of PATH: its result is kept, and WriteClipboard does
  // not search again.
  void UsePath(const std::string& path) {
    setenv("PATH", path.c_str(), 1);
    ChooseCopyTool();
  }
  // The tool line that ran ("name args..."), or "" when none did.
  std::string Ran() { return fs::exists(dir_ / "out" / "args") ? Slurp(dir_ / "out" / "args") : ""; }

  fs::path dir_;
  std::string oldPath_;
  std::vector<std::pair<std::string, std::string>> oldDisplays_;
};

// The rows also show which tools count only as a pair: wl-copy without wl-paste gives way to
// xclip, termux-clipboard-set without its getter gives way to clip.exe, and clip.exe without
// powershell.exe leaves nothing to run.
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
    // Both directories start afresh for each row; otherwise a tool from the row before could still
    // be chosen, or its old args file be taken for this row's result.
    fs::remove_all(dir_ / "bin");
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    Tools(c.tools);
    if (c.wayland) setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    else unsetenv("WAYLAND_DISPLAY");
    UsePath((dir_ / "bin").string());
    auto st = WriteClipboard("x");
    // The copy has to succeed exactly when a tool is expected, so the rows with an empty want also
    // check that a missing tool is reported as a failure.
    EXPECT_EQ(st.has_value(), !c.want.empty());
    EXPECT_EQ(Ran(), c.want);
  }
}

TEST_F(ToolsTest, FeedsExactlyTheTextAndKeepsTheToolsOutputAway) {
  Tools({"xclip"});
  UsePath((dir_ / "bin").string());
  // The explicit length carries the text past its NUL byte, where a plain C string would end. The
  // quotes and $(x) would come out changed if the text ever passed through a shell.
  const std::string text("pa ss\0\"$(x)\"\n\xc3\xa9", 14);
  ASSERT_TRUE(WriteClipboard(text));
  EXPECT_EQ(Slurp(dir_ / "out" / "stdin"), text);
  EXPECT_EQ(Slurp(dir_ / "out" / "fd1"), "/dev/null\n");
  EXPECT_EQ(Slurp(dir_ / "out" / "fd2"), "/dev/null\n");
  // The stdin file still holds the first text at this point, so reading back "" proves that the
  // tool ran again and met the end of its input at once.
  ASSERT_TRUE(WriteClipboard(""));
  EXPECT_EQ(Slurp(dir_ / "out" / "stdin"), "");
}

TEST_F(ToolsTest, ANonZeroExitOrAToolThatDoesNotReadFails) {
  Tools({"xclip"});
  UsePath((dir_ / "bin").string());
  // The script still reads all its input before it exits with 3, so the failure comes from the
  // status alone.
  setenv("TOOL_STATUS", "3", 1);
  auto st = WriteClipboard("pw");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), (dir_ / "bin" / "xclip").string() + ": exit status 3");

  // A tool that exits at once: a large text cannot be written, and the writer survives it.
  std::ofstream(dir_ / "bin" / "xclip") << "#!/bin/sh\nexit 0\n";
  // 1 MiB is more than a Linux pipe buffers by default (64 KiB), so the text cannot sit unread in
  // a buffer and pass as delivered. Rewriting the script kept its mode, so it is still executable.
  EXPECT_FALSE(WriteClipboard(std::string(1 << 20, 'x')));
}

TEST_F(ToolsTest, ACopyToolSettingForcesThatTool) {
  Tools({"wl-copy", "wl-paste", "xclip", "xsel"});
  // One lookup serves all the rows: the test changes only the setting between copies, and the
  // choice follows it.
  UsePath((dir_ / "bin").string());
  struct {
    CopyToolChoice setting;
    std::string ran, error;
  } cases[] = {
      {CopyToolChoice::kXsel, "xsel --input --clipboard\n", ""},
      {CopyToolChoice::kWlCopy, "wl-copy \n", ""},  // forced, also without WAYLAND_DISPLAY
      {CopyToolChoice::kAuto, "xclip -in -selection clipboard\n", ""},
      {CopyToolChoice::kClipExe, "", "copy_tool: clip.exe is not installed (not found on PATH)"},
  };
  // The clip.exe row shows that a forced tool has no fallback: xclip and xsel are installed, yet
  // the copy fails with an error naming the setting, and nothing runs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ran + c.error);
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    Settings settings;
    settings.copy_tool = c.setting;
    UseSettings(settings);
    auto st = WriteClipboard("x");
    EXPECT_EQ(st ? "" : st.error().message(), c.error);
    EXPECT_EQ(Ran(), c.ran);
  }
}

TEST_F(ToolsTest, AStaleWaylandDisplayFallsBackToTheXTools) {
  // wl-paste has to be there, or wl-copy would not be considered and the fallback after its
  // failure would go untested.
  Tools({"wl-paste", "xclip"});
  std::ofstream(dir_ / "bin" / "wl-copy") << "#!/bin/sh\necho 'Failed to connect to a Wayland server' >&2\nexit 1\n";
  chmod((dir_ / "bin" / "wl-copy").c_str(), 0755);
  setenv("WAYLAND_DISPLAY", "wayland-stale", 1);
  UsePath((dir_ / "bin").string());
  ASSERT_TRUE(WriteClipboard("pw"));
  // The failing wl-copy writes no args file, so this line can only come from the second attempt,
  // and that attempt must be given the whole text again.
  EXPECT_EQ(Ran(), "xclip -in -selection clipboard\n");
  EXPECT_EQ(Slurp(dir_ / "out" / "stdin"), "pw");
}

TEST_F(ToolsTest, WlCopyKeepsItsCopyInTheRuntimeDirectoryAndOnlyWlCopyDoes) {
  // wl-copy versions that honour TMPDIR then keep their buffer file off /tmp.
  const std::string script = "#!/bin/sh\nPATH=/usr/bin:/bin\necho \"$(basename \"$0\") ${TMPDIR-unset}\" >> \"$TOOL_OUT/tmpdir\"\ncat >/dev/null\n";
  for (const char* name : {"wl-copy", "xclip"}) {
    std::ofstream(dir_ / "bin" / name) << script;
    chmod((dir_ / "bin" / name).c_str(), 0755);
  }
  // Tools would overwrite a script of the same name, so it is asked only for the partner that
  // wl-copy needs.
  Tools({"wl-paste"});
  // The pointers serve later only to tell "was set" from "was not set"; the texts are copied
  // because setenv may invalidate what getenv returned.
  const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string kept_runtime = old_runtime ? old_runtime : "";
  const char* old_tmpdir = std::getenv("TMPDIR");
  const std::string kept_tmpdir = old_tmpdir ? old_tmpdir : "";
  setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
  // With TMPDIR unset here, the script's ${TMPDIR-unset} prints "unset" unless the writer itself
  // supplies a value.
  unsetenv("TMPDIR");
  setenv("WAYLAND_DISPLAY", "wayland-stale", 1);
  UsePath((dir_ / "bin").string());
  for (CopyToolChoice choice : {CopyToolChoice::kWlCopy, CopyToolChoice::kXclip}) {
    Settings settings;
    settings.copy_tool = choice;
    UseSettings(settings);
    EXPECT_TRUE(WriteClipboard("pw"));
  }
  // The script appends, so both runs stand in one file in the order of the loop: wl-copy saw the
  // runtime directory as TMPDIR, xclip saw none.
  EXPECT_EQ(Slurp(dir_ / "out" / "tmpdir"), "wl-copy " + (dir_ / "run").string() + "\nxclip unset\n");
  EXPECT_EQ(std::getenv("TMPDIR"), nullptr);  // set in the keeper, a fork, not here
  if (old_runtime) setenv("XDG_RUNTIME_DIR", kept_runtime.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
  if (old_tmpdir) setenv("TMPDIR", kept_tmpdir.c_str(), 1);
}

TEST_F(ToolsTest, AToolThatHangsIsEndedAfterFiveSeconds) {
  // It neither reads nor ends: the copy fails after 5 s, and the tool is gone.
  std::ofstream(dir_ / "bin" / "xclip") << "#!/bin/sh\necho $$ > \"$TOOL_OUT/pid\"\nexec /bin/sleep 60\n";
  chmod((dir_ / "bin" / "xclip").c_str(), 0755);
  // The script replaces its shell by exec, so the pid it recorded is that of the sleep itself and
  // no child is left to outlive it.
  UsePath((dir_ / "bin").string());
  auto start = std::chrono::steady_clock::now();
  // The text is too large for a default pipe buffer, so with a tool that never reads the writer
  // cannot finish early.
  auto st = WriteClipboard(std::string(1 << 20, 'x'));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), (dir_ / "bin" / "xclip").string() + " did not take the text within 5 s");
  // The lower bound shows that the tool was given its time, the upper one that the writer did not
  // wait for the 60 s sleep.
  EXPECT_GT(took, 4.5);
  EXPECT_LT(took, 6.5);
  const std::string pid = Slurp(dir_ / "out" / "pid");
  // The substr drops the newline that echo wrote. A process that was killed but not reaped would
  // still have its /proc entry, so this asks for both.
  EXPECT_FALSE(fs::exists("/proc/" + pid.substr(0, pid.size() - 1) + "/cmdline"));
}

TEST_F(ToolsTest, ToolsInRelativeOrEmptyPathEntriesAreNotUsed) {
  // xclip is preferred to xsel, so if the relative entry were searched, xclip would be chosen and
  // the last check would fail.
  Tools({"xclip"}, "rel");
  Tools({"xsel"});
  fs::path old = fs::current_path();
  // The relative entry must lead to a real tool during the lookup, hence the change of directory
  // around UsePath alone.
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

// The state letter of a process, or 0 when it is gone; an orphan's parent may never reap it here.
char State(pid_t pid) {
  // The line reads "pid (name) state ...", and the name may itself contain spaces and parentheses,
  // so the last ')' is the one that counts. In "42 (a) b) S 1" the state S stands two places after
  // it.
  std::string stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
  auto close_paren = stat.rfind(')');
  return close_paren == std::string::npos || close_paren + 2 >= stat.size() ? 0 : stat[close_paren + 2];
}
// A zombie (Z) or dead (X) process counts as ended, or an orphan that nobody reaps would seem to
// run for ever.
bool Running(pid_t pid) {
  char state = State(pid);
  return state != 0 && state != 'Z' && state != 'X';
}
// An empty or missing file makes stol throw, which fails the test instead of yielding a made-up
// pid.
pid_t PidIn(const fs::path& p) { return static_cast<pid_t>(std::stol(Slurp(p))); }
// Takes the fourth field after the name: state, parent, process group, session. The process must
// still have its /proc entry, as substr throws on an empty text.
int SessionOf(pid_t pid) {
  std::istringstream rest(Slurp("/proc/" + std::to_string(pid) + "/stat").substr(
      Slurp("/proc/" + std::to_string(pid) + "/stat").rfind(')') + 2));
  char state;
  int ppid, pgrp, session;
  rest >> state >> ppid >> pgrp >> session;
  return session;
}
// Waits up to limit for the process to end; the time it took.
double SecondsUntilGone(pid_t pid, double limit) {
  auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  while (Running(pid) && elapsed() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // A result at or above the limit means that the process was still there; polling every 20 ms
  // makes the time slightly long.
  return elapsed();
}

// Stand-ins that behave like the real tools: "xclip" leaves a background process serving the
// selection, as xclip, xsel and wl-copy do; the termux pair keeps the clipboard in a file.
class KeeperTest : public ToolsTest {
 protected:
  // $PPID is the process that started the tool, which is how the tests learn the keeper's pid, and
  // $! is the sleep that plays the server. The sleep's streams go to /dev/null, so it holds none
  // of the tool's open.
  void Serving() {
    Script("xclip",
           "echo $PPID > \"$TOOL_OUT/keeper\"\ncat > \"$TOOL_OUT/stdin\"\n"
           "sleep 60 </dev/null >/dev/null 2>&1 &\necho $! > \"$TOOL_OUT/server\"\n");
    UsePath((dir_ / "bin").string());
  }
  // No process is left behind here, so there is none to end at the timeout: the keeper has to read
  // the clipboard back and clear it.
  void SystemClipboard() {
    Script("termux-clipboard-set", "echo $PPID > \"$TOOL_OUT/keeper\"\ncat > \"$TOOL_OUT/clip\"\n");
    Script("termux-clipboard-get", "cat \"$TOOL_OUT/clip\"\n");
    UsePath((dir_ / "bin").string());
  }
  void Script(const std::string& name, const std::string& body) {
    fs::path p = dir_ / "bin" / name;
    std::ofstream(p) << "#!/bin/sh\nPATH=/usr/bin:/bin\n" << body;
    chmod(p.c_str(), 0755);
  }
  std::string Clip() { return Slurp(dir_ / "out" / "clip"); }
  pid_t Keeper() { return PidIn(dir_ / "out" / "keeper"); }
};

TEST_F(KeeperTest, ADetachedKeeperEndsTheServingProcessAtTheTimeout) {
  Serving();
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(WriteClipboard("pw", 1));
  // The call returns well before the one-second timeout, so the waiting is done elsewhere.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.5);
  // The writer waits for the tool's exit status, so both pid files are complete by now.
  const pid_t keeper = Keeper(), server = PidIn(dir_ / "out" / "server");
  EXPECT_EQ(Slurp(dir_ / "out" / "stdin"), "pw");
  ASSERT_TRUE(Running(keeper));
  ASSERT_TRUE(Running(server));
  // Its own session, nothing but /dev/null open, and no longer our child.
  EXPECT_NE(SessionOf(keeper), getsid(0));
  std::vector<std::string> fds;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(keeper) + "/fd")) {
    fds.push_back(e.path().filename().string() + " " + fs::read_symlink(e.path()).string());
  }
  // Directory order is unspecified, so the entries are sorted before they are compared.
  std::sort(fds.begin(), fds.end());
  EXPECT_EQ(fds, (std::vector<std::string>{"0 /dev/null", "1 /dev/null", "2 /dev/null"}));
  // waitpid gives -1 for a process that is not a child of the caller, so the keeper can leave no
  // zombie here.
  EXPECT_EQ(waitpid(keeper, nullptr, WNOHANG), -1);

  // The server must last for a good part of the second. The next line is needed too, because
  // SecondsUntilGone also returns when its limit runs out.
  EXPECT_GT(SecondsUntilGone(server, 5), 0.5);
  EXPECT_FALSE(Running(server));
  EXPECT_LT(SecondsUntilGone(keeper, 5), 1);
}

TEST_F(KeeperTest, ACopyByAnyoneElseEndsTheServerAndTheKeeperWithIt) {
  Serving();
  ASSERT_TRUE(WriteClipboard("pw", 30));
  const pid_t keeper = Keeper();
  ASSERT_TRUE(Running(keeper));
  kill(PidIn(dir_ / "out" / "server"), SIGTERM);  // what a real tool does when it loses the selection
  // The timeout is 30 s, so a keeper gone within 0.8 s must have noticed the end of the server.
  EXPECT_LT(SecondsUntilGone(keeper, 5), 0.8);
}

TEST_F(KeeperTest, NoTimeoutLeavesTheServerRunning) {
  Serving();
  ASSERT_TRUE(WriteClipboard("pw", 0));
  const pid_t server = PidIn(dir_ / "out" / "server");
  // A timeout of 0 means no clearing, so the keeper has nothing to wait for and ends at once.
  EXPECT_LT(SecondsUntilGone(Keeper(), 5), 1);
  EXPECT_TRUE(Running(server));
  EXPECT_NE(SessionOf(server), getsid(0));
  // The sleep would otherwise outlive the test by up to a minute.
  kill(server, SIGTERM);
}

TEST_F(KeeperTest, ASystemClipboardIsClearedOnlyWhileItHoldsOurText) {
  SystemClipboard();
  struct {
    const char* name;
    std::string meanwhile;  // written to the clipboard before the timeout; empty: nothing
    std::string after;
  } cases[] = {
      {"unchanged", "", ""},
      {"copied over", "mine", "mine"},
      {"ours with a line end from the paste command", "pw\n", ""},
      {"ours as the start of something longer", "pw and more", "pw and more"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteClipboard("pw", 1));
    EXPECT_EQ(Clip(), "pw");
    // Written straight to the file within the second before the timeout, as another program's copy
    // would be.
    if (!c.meanwhile.empty()) std::ofstream(dir_ / "out" / "clip") << c.meanwhile;
    // Once the keeper has gone, it has either cleared the clipboard or left it alone, so the
    // content is final. "pw\n" still counts as ours and becomes "", while "pw and more" stays.
    SecondsUntilGone(Keeper(), 5);
    EXPECT_EQ(Clip(), c.after);
  }
}

}  // namespace
}  // namespace util
