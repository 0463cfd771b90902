// The pinentry client against a stand-in that speaks the Assuan protocol and logs what it is told.
#include "util/pinentry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace util {
namespace {

// STANDIN_MODE: pin (two data lines with escapes, between a comment and a status line), cancel,
// refuse (pinentry's own error), die (ends at GETPIN), mute (ends before its greeting).
constexpr char kStandIn[] = R"(#!/usr/bin/env python3
import os, sys
log = open(os.environ["STANDIN_LOG"], "a")
mode = os.environ["STANDIN_MODE"]
def say(x):
    sys.stdout.write(x + "\n")
    sys.stdout.flush()
if mode == "mute":
    sys.exit(0)
say("OK Pleased to meet you")
for line in sys.stdin:
    line = line.rstrip("\n")
    log.write(line + "\n")
    log.flush()
    if line == "BYE":
        say("OK closing connection")
        break
    if line != "GETPIN":
        say("OK")
    elif mode == "cancel":
        say("ERR 83886179 Operation cancelled <Pinentry>")
    elif mode == "refuse":
        say("ERR 83918950 Inappropriate ioctl for device <Pinentry>")
    elif mode == "die":
        sys.exit(0)
    else:
        say("# a comment")
        say("S PASSWORD_FROM_CACHE")
        say("D p%25ss%0Aw")
        say("D ord")
        say("OK")
)";

class PinentryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    char dir_template[] = "/tmp/tarnwick-pinentry-XXXXXX";
    dir_ = mkdtemp(dir_template);
    program_ = dir_ + "/pinentry";
    std::ofstream(program_) << kStandIn;
    chmod(program_.c_str(), 0700);
    log_ = dir_ + "/log";
    setenv("STANDIN_LOG", log_.c_str(), 1);
  }
  void TearDown() override {
    unlink(program_.c_str());
    unlink(log_.c_str());
    rmdir(dir_.c_str());
    unsetenv("STANDIN_LOG");
    unsetenv("STANDIN_MODE");
  }
  std::string Log() const {
    std::stringstream s;
    s << std::ifstream(log_).rdbuf();
    return s.str();
  }

  std::string dir_, program_, log_;
};

TEST_F(PinentryTest, AsksAndDecodesTheAnswer) {
  struct {
    const char* mode;
    std::string want;  // the answer, "(none)" for a cancel, or the error's message
  } cases[] = {
      {"pin", "p%ss\nword"},
      {"cancel", "(none)"},
      {"refuse", "pinentry: 83918950 Inappropriate ioctl for device <Pinentry>"},
      {"die", "pinentry: ended without an answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    unlink(log_.c_str());
    setenv("STANDIN_MODE", c.mode, 1);
    {
      auto p = Pinentry::Start(program_, PinTerminal{"/dev/pts/7", "xterm"});
      ASSERT_TRUE(p) << p.error().message();
      auto answer = p->Ask({"tarnwick", "For db.kdbx\n100% sure", "Master Password:", ""});
      std::string got = !answer ? answer.error().message() : *answer ? std::string(base::AsText(**answer)) : "(none)";
      EXPECT_EQ(got, c.want);
    }
    // Texts escaped on their one line; the answer never goes back; BYE at the end when it listens.
    std::string want_log =
        "OPTION ttyname=/dev/pts/7\nOPTION ttytype=xterm\nSETTITLE tarnwick\nSETDESC For db.kdbx%0A100%25 sure\n"
        "SETPROMPT Master Password:\nGETPIN\n";
    if (std::string(c.mode) != "die") want_log += "BYE\n";
    EXPECT_EQ(Log(), want_log);
  }
}

TEST_F(PinentryTest, AskingAgainShowsTheError) {
  setenv("STANDIN_MODE", "pin", 1);
  {
    auto p = Pinentry::Start(program_, std::nullopt);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->Ask({"", "", "Password:", ""}));
    auto again = p->Ask({"", "", "", "Wrong password? Database integrity check failed"});
    ASSERT_TRUE(again && *again);
  }
  EXPECT_EQ(Log(),
            "SETPROMPT Password:\nGETPIN\nSETERROR Wrong password? Database integrity check failed\nGETPIN\nBYE\n");
}

TEST_F(PinentryTest, StartFailsWithoutAGreetingOrAProgram) {
  setenv("STANDIN_MODE", "mute", 1);
  auto mute = Pinentry::Start(program_, std::nullopt);
  ASSERT_FALSE(mute);
  EXPECT_EQ(mute.error().message(), "pinentry: ended without an answer");
  auto missing = Pinentry::Start(dir_ + "/none", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "fork/exec " + dir_ + "/none: No such file or directory");
}

}  // namespace
}  // namespace util
