// The typist without a display: which tool is chosen, the exact calls each tool gets for a plan
// (text only ever on standard input), and the detached helper against a stand-in tool that records
// what it was given. The real tools into a real window are in tests/util/typist_e2e.py.
#include "util/typist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace util {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the test's lifetime (absent: unset), then puts back what was.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value->c_str(), 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TypingStep Text(std::string_view t) { return {TypingStep::Kind::Text, base::ToSecure(t), TypedKey::Tab, 0}; }
TypingStep Key(TypedKey k) { return {TypingStep::Kind::Key, {}, k, 0}; }
TypingStep Wait(TypingStep::Kind kind, unsigned ms) { return {kind, {}, TypedKey::Tab, ms}; }

// Each call as its arguments joined by spaces, then "<" and its input when it has one.
std::vector<std::string> Render(const std::vector<TypistCall>& calls) {
  std::vector<std::string> out;
  for (const TypistCall& c : calls) {
    std::string line = c.args.empty() ? "pause " + std::to_string(c.pause_ms) : "";
    for (const std::string& a : c.args) line += (line.empty() ? "" : " ") + a;
    if (!c.input.empty()) line += " < " + std::string(base::AsText(c.input));
    out.push_back(line);
  }
  return out;
}

const TypingPlan& SamplePlan() {
  static const TypingPlan plan = {Text("user"), Key(TypedKey::Tab), Text("pässword"), Key(TypedKey::Enter),
                                  Key(TypedKey::Backspace), Wait(TypingStep::Kind::Delay, 100),
                                  Wait(TypingStep::Kind::KeyDelay, 30), Key(TypedKey::Left), Text("x")};
  return plan;
}

TEST(TypistTest, TellsEachToolThePlanWithTextOnlyOnItsInput) {
  struct Case {
    TypistKind kind;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {TypistKind::Xdotool,
       {"type --clearmodifiers --delay 12 --file - < user", "key --clearmodifiers --delay 12 Tab",
        "type --clearmodifiers --delay 12 --file - < pässword", "key --clearmodifiers --delay 12 Return BackSpace",
        "pause 100", "key --clearmodifiers --delay 30 Left", "type --clearmodifiers --delay 30 --file - < x"}},
      {TypistKind::Wtype,
       {"-d 12 - < user", "-d 12 -k Tab", "-d 12 - < pässword", "-d 12 -k Return -k BackSpace", "pause 100",
        "-d 30 -k Left", "-d 30 - < x"}},
      {TypistKind::Ydotool,
       {"type --key-delay 12 --file - < user", "key --key-delay 12 15:1 15:0", "type --key-delay 12 --file - < pässword",
        "key --key-delay 12 28:1 28:0 14:1 14:0", "pause 100", "key --key-delay 30 105:1 105:0",
        "type --key-delay 30 --file - < x"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Render(PlanCalls({c.kind, "/bin/tool"}, SamplePlan())), c.calls) << static_cast<int>(c.kind);
  }
  EXPECT_TRUE(PlanCalls({TypistKind::Xdotool, "/bin/tool"}, {Text("")}).empty());
}

class TypistToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tarnwick-typist-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    log_ = dir_ / "log";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A stand-in tool that appends its arguments and then its input to the log.
  void Tool(const std::string& name) {
    const fs::path p = dir_ / name;
    std::ofstream(p) << "#!/bin/sh\n{ echo \"$*\"; cat; echo; } >> '" << log_.string() << "'\n";
    fs::permissions(p, fs::perms::owner_all);
  }

  std::string Log() const {
    std::ifstream f(log_, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

  fs::path dir_, log_;
};

TEST_F(TypistToolsTest, ChoosesTheToolForTheDesktopOrTheSetting) {
  ScopedEnv path("PATH", dir_.string());
  struct Case {
    std::vector<std::string> present;
    std::optional<std::string> wayland;
    TypistChoice choice;
    std::string chosen_or_error;
  };
  const std::vector<Case> cases = {
      {{"xdotool", "wtype", "ydotool"}, std::nullopt, TypistChoice::kAuto, "xdotool"},
      {{"xdotool", "wtype", "ydotool"}, "wayland-0", TypistChoice::kAuto, "wtype"},
      {{"xdotool", "wtype", "ydotool"}, "", TypistChoice::kAuto, "xdotool"},
      {{"xdotool", "ydotool"}, "wayland-0", TypistChoice::kAuto, "ydotool"},
      {{"ydotool"}, std::nullopt, TypistChoice::kAuto, "ydotool"},
      {{"xdotool", "wtype", "ydotool"}, std::nullopt, TypistChoice::kWtype, "wtype"},
      {{"xdotool", "wtype", "ydotool"}, "wayland-0", TypistChoice::kXdotool, "xdotool"},
      {{"xdotool", "wtype", "ydotool"}, "wayland-0", TypistChoice::kYdotool, "ydotool"},
      {{"xdotool"}, std::nullopt, TypistChoice::kWtype, "the typist wtype is not on PATH"},
      {{}, std::nullopt, TypistChoice::kAuto, "no typing tool found (xdotool or ydotool on PATH)"},
      {{"xdotool"}, "wayland-0", TypistChoice::kAuto, "no typing tool found (wtype or ydotool on PATH)"},
  };
  for (const Case& c : cases) {
    for (const char* name : {"xdotool", "wtype", "ydotool"}) fs::remove(dir_ / name);
    for (const std::string& name : c.present) Tool(name);
    ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
    auto typist = FindTypist(c.choice);
    EXPECT_EQ(typist ? fs::path(typist->program).filename().string() : typist.error().message(), c.chosen_or_error)
        << static_cast<int>(c.choice);
    if (typist) {
      EXPECT_EQ(fs::path(typist->program).parent_path(), dir_);
    }
  }
}

TEST_F(TypistToolsTest, TypesFromADetachedHelperOnceTheLauncherHasEnded) {
  ScopedEnv display("DISPLAY", std::nullopt);  // no keyboard grab to wait for
  Tool("xdotool");
  // The launcher: a child that ends a while after the typing was asked for.
  const pid_t launcher = fork();
  if (launcher == 0) {
    usleep(400 * 1000);
    _exit(0);
  }
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(TypeDetached({TypistKind::Xdotool, (dir_ / "xdotool").string()},
                           {Text("s3cret é"), Key(TypedKey::Enter)}, {.wait_for = launcher}));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(300)) << "returns at once";
  usleep(200 * 1000);
  EXPECT_FALSE(fs::exists(log_)) << "typed before the launcher ended: " << Log();
  int status;
  ASSERT_EQ(waitpid(launcher, &status, 0), launcher);
  const std::string expected =
      "type --clearmodifiers --delay 12 --file -\ns3cret é\nkey --clearmodifiers --delay 12 Return\n\n";
  for (int i = 0; i < 500 && Log() != expected; ++i) usleep(10 * 1000);
  EXPECT_EQ(Log(), expected);
}

TEST_F(TypistToolsTest, GivesUpWhenTheLauncherOutlastsTheWait) {
  ScopedEnv display("DISPLAY", std::nullopt);
  Tool("xdotool");
  const pid_t launcher = fork();
  if (launcher == 0) {
    usleep(1500 * 1000);
    _exit(0);
  }
  ASSERT_TRUE(TypeDetached({TypistKind::Xdotool, (dir_ / "xdotool").string()}, {Text("never")},
                           {.wait_for = launcher, .max_wait_ms = 300}));
  int status;
  ASSERT_EQ(waitpid(launcher, &status, 0), launcher);
  usleep(500 * 1000);
  EXPECT_FALSE(fs::exists(log_)) << Log();
}

}  // namespace
}  // namespace util
