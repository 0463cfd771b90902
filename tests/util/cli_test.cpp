// Tests of the terminal prompts: line answers fed through a file on standard input, and the
// password prompt on a pseudo-terminal, including signals and hang-ups while it waits.
#include "util/cli.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

namespace util {
namespace {

// Runs f with standard input reading input (then its end) and returns what f wrote on standard
// output.
std::string WithInput(std::string_view input, const std::function<void()>& f) {
  FILE* in = std::tmpfile();
  FILE* out = std::tmpfile();
  std::fwrite(input.data(), 1, input.size(), in);
  std::fflush(in);
  std::rewind(in);
  std::cout.flush();
  std::fflush(stdout);
  int saved_in = dup(STDIN_FILENO), saved_out = dup(STDOUT_FILENO);
  dup2(fileno(in), STDIN_FILENO);
  dup2(fileno(out), STDOUT_FILENO);
  f();
  std::cout.flush();
  std::fflush(stdout);
  dup2(saved_in, STDIN_FILENO);
  dup2(saved_out, STDOUT_FILENO);
  close(saved_in);
  close(saved_out);
  std::string text;
  std::rewind(out);
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
  std::fclose(in);
  std::fclose(out);
  return text;
}

TEST(PromptUserTest, ReadsOneLineAtATime) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> answers;  // one PromptUser call each
  };
  const std::string longest(65535, 'a');  // with its line feed exactly the limit
  const Case cases[] = {
      {"plain lines", "one\ntwo\n", {"one", "two"}},
      {"carriage return before line feed", "one\r\ntwo\r\n", {"one", "two"}},
      {"last line without line feed", "one\ntwo", {"one", "two", ""}},
      {"blanks are kept", "  x  \n", {"  x  "}},
      {"end of input", "", {"", ""}},
      {"longest line", longest + "\nnext\n", {longest, "next"}},
      {"too long a line is blank, the next line is read", std::string(65536, 'b') + "\nnext\n", {"", "next"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    std::string out = WithInput(c.input, [&] {
      for (std::size_t i = 0; i < c.answers.size(); ++i) got.push_back(PromptUser("Q"));
    });
    EXPECT_EQ(got, c.answers) << c.name;
    std::string questions;
    for (std::size_t i = 0; i < c.answers.size(); ++i) questions += "Q\n";
    EXPECT_EQ(out, questions) << c.name;
  }
}

TEST(PromptUserOptTrimmedTest, InsistsOnANonBlankAnswer) {
  struct Case {
    const char* name;
    std::string input;
    std::string def;
    std::string result;
    std::string output;
  };
  const std::string q = "Path to KeePass Database:\n";
  const Case cases[] = {
      {"two blank lines, then a path with blanks", "\n   \n  /db.kdbx \t\n", "", "/db.kdbx", q + q + "Cannot be blank\n" + q},
      {"first answer", "/db.kdbx\n", "", "/db.kdbx", q},
      {"Unicode white space is trimmed", "\u3000/db\u00a0\n", "", "/db", q},
      {"blank answer takes the default", "\n", "/d", "/d", "Path to KeePass Database: [/d]:\n"},
      {"answer beats the default", " /x \n", "/d", "/x", "Path to KeePass Database: [/d]:\n"},
      {"end of input takes the default", "", "/d", "/d", "Path to KeePass Database: [/d]:\n"},
  };
  for (const Case& c : cases) {
    std::string result;
    std::string out = WithInput(c.input, [&] { result = PromptUserOptTrimmed("Path to KeePass Database:", c.def); });
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(out, c.output) << c.name;
  }
}

TEST(PromptUserIntTest, AsksUntilItGetsANumber) {
  struct Case {
    std::string input;
    int64_t result;
    std::string output;
  };
  const std::string q = "Choice:\n";
  const std::string nan = "Must be a number\n";
  const Case cases[] = {
      {"3\n", 3, q},
      {"  3 \n", 3, q},
      {"-2\n", -2, q},
      {"+4\n", 4, q},
      {"007\n", 7, q},
      {"9223372036854775807\n", INT64_MAX, q},
      {"-9223372036854775808\n", INT64_MIN, q},
      {"abc\n1\n", 1, q + nan + q},
      {"\n1\n", 1, q + "Cannot be blank\n" + nan + q},
      {"9223372036854775808\n1\n", 1, q + nan + q},
      {"1 2\n+-1\n-\n0x1\n1.0\n\u0663\n5\n", 5, q + nan + q + nan + q + nan + q + nan + q + nan + q + nan + q},
  };
  for (const Case& c : cases) {
    int64_t result = 0;
    std::string out = WithInput(c.input, [&] { result = PromptUserInt("Choice:"); });
    EXPECT_EQ(result, c.result) << c.input;
    EXPECT_EQ(out, c.output) << c.input;
  }
}

TEST(PromptEndOfInputDeathTest, EndsTheProcessInsteadOfAskingForever) {
  for (std::string input : {"", "\n", "\n\n  \n"}) {
    EXPECT_EXIT(WithInput(input, [] { PromptUserOptTrimmed("Q", ""); }), testing::ExitedWithCode(1), "") << input;
  }
  for (std::string input : {"", "\n", "x\n"}) {
    EXPECT_EXIT(WithInput(input, [] { PromptUserInt("Q"); }), testing::ExitedWithCode(1), "") << input;
  }
}

TEST(PromptUserForPasswordTest, FailsWithoutATerminalBeforeReading) {
  base::Result<base::SecureBytes> result = base::SecureBytes();
  off_t offset = -1;
  std::string out = WithInput("secret\n", [&] {
    result = PromptUserForPassword("Master Password");
    offset = lseek(STDIN_FILENO, 0, SEEK_CUR);
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Inappropriate ioctl for device");
  EXPECT_EQ(out, "Master Password\n");
  EXPECT_EQ(offset, 0);
}

TEST(ReadPasswordLineTest, TakesTheFirstLineExactlyAndNothingMore) {
  struct Case {
    const char* name;
    std::string input;
    std::string password;  // or the error's message
    bool ok;
    std::string rest;  // what the next question still reads
  };
  const std::string longest(65535, 'a');  // with its line feed exactly the limit
  const Case cases[] = {
      {"one line", "secret\n", "secret", true, ""},
      {"the next line stays for the next question", "secret\n2\n", "secret", true, "2"},
      {"a Windows line end", "secret\r\n", "secret", true, ""},
      {"a carriage return without a line feed stays", "secret\r", "secret\r", true, ""},
      {"no line end at the end of input", "secret", "secret", true, ""},
      {"blanks and any bytes are kept", std::string(" s\0e\x08t \n", 8), std::string(" s\0e\x08t ", 7), true, ""},
      {"an empty line is the empty password", "\nnext\n", "", true, "next"},
      {"the longest line", longest + "\n", longest, true, ""},
      {"too long a line", longest + "b\n", "the master password on standard input is longer than 65535 bytes", false, ""},
      {"end of input", "", "no master password on standard input", false, ""},
  };
  for (const Case& c : cases) {
    base::Result<base::SecureBytes> result = base::SecureBytes();
    std::string rest;
    std::string out = WithInput(c.input, [&] {
      result = ReadPasswordLine();
      if (c.ok) rest = PromptUser("Q");
    });
    ASSERT_EQ(result.has_value(), c.ok) << c.name;
    EXPECT_EQ(c.ok ? std::string(base::AsText(*result)) : result.error().message(), c.password) << c.name;
    EXPECT_EQ(rest, c.rest) << c.name;
    EXPECT_EQ(out, c.ok ? "Q\n" : "") << c.name;  // no question of its own
  }
}

// A child process that runs the password prompt on a pseudo-terminal as its controlling terminal
// and reports the outcome on a pipe: "ok:" and the answer, or "error:" and the message.
class PasswordChild {
 public:
  explicit PasswordChild(bool ignore_hangup = false) {
    struct termios t = {};
    EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    tcgetattr(slave_, &t);
    // Start without carriage-return translation, so that its restoring is visible.
    t.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
    tcsetattr(slave_, TCSANOW, &t);
    before_ = t;
    int report[2];
    EXPECT_EQ(pipe(report), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(report[0]);
      close(master_);
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, 0);
      dup2(slave_, 1);
      dup2(slave_, 2);
      struct rlimit no_core = {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      if (ignore_hangup) signal(SIGHUP, SIG_IGN);
      auto r = PromptUserForPassword("Master Password");
      std::string msg = r ? "ok:" + std::string(base::AsText(*r)) : "error:" + r.error().message();
      (void)!write(report[1], msg.data(), msg.size());
      _exit(0);
    }
    close(report[1]);
    report_ = report[0];
  }
  ~PasswordChild() {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    close(slave_);
    close(report_);
  }

  // Waits until the prompt has switched echo off, i.e. it is waiting for the answer.
  bool WaitForPrompt() {
    for (int i = 0; i < 1000; ++i) {
      Drain();
      struct termios t;
      if (tcgetattr(slave_, &t) == 0 && !(t.c_lflag & ECHO)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  void Type(std::string_view keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }
  void CloseMaster() {
    close(master_);
    master_ = -1;
  }
  // The child's wait status, or -1 when it does not end within a few seconds.
  int Wait() {
    for (int i = 0; i < 1000; ++i) {
      Drain();
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }
  std::string Report() {
    std::string s;
    char buf[256];
    for (ssize_t n; (n = read(report_, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
    return s;
  }
  struct termios Now() const {
    struct termios t = {};
    tcgetattr(slave_, &t);
    return t;
  }
  const struct termios& Before() const { return before_; }
  pid_t pid() const { return pid_; }
  int slave() const { return slave_; }

 private:
  void Drain() {
    struct pollfd p = {master_, POLLIN, 0};
    char buf[256];
    while (master_ >= 0 && poll(&p, 1, 0) > 0 && (p.revents & POLLIN) && read(master_, buf, sizeof buf) > 0) {
    }
  }
  int master_ = -1, slave_ = -1, report_ = -1;
  pid_t pid_ = -1;
  struct termios before_ = {};
};

TEST(PromptUserForPasswordTest, ReadsWithoutEchoAndRestoresTheTerminal) {
  struct Case {
    const char* name;
    std::string keys;
    std::string answer;
  };
  const Case cases[] = {
      {"backspace byte removes the last byte", "ab\x08" "c\n", "ac"},
      {"backspace on nothing", "\x08\x08x\n", "x"},
      {"carriage return byte is dropped", "ab\x16\rc\n", "abc"},  // Ctrl-V passes the byte through
      {"blanks are not trimmed", " pw \n", " pw "},
      {"end-of-file key on an empty answer reads on", "\x04pw\n", "pw"},
      {"empty answer", "\n", ""},
  };
  for (const Case& c : cases) {
    PasswordChild child;
    ASSERT_TRUE(child.WaitForPrompt()) << c.name;
    struct termios during = child.Now();
    EXPECT_TRUE(during.c_lflag & ICANON) << c.name;
    EXPECT_TRUE(during.c_lflag & ISIG) << c.name;
    EXPECT_TRUE(during.c_iflag & ICRNL) << c.name;
    child.Type(c.keys);
    int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(child.Report(), "ok:" + c.answer) << c.name;
    EXPECT_EQ(child.Now().c_lflag, child.Before().c_lflag) << c.name;
    EXPECT_EQ(child.Now().c_iflag, child.Before().c_iflag) << c.name;
  }
}

TEST(PromptUserForPasswordTest, SignalsRestoreTheTerminalBeforeTheyEndTheProcess) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    PasswordChild child;
    ASSERT_TRUE(child.WaitForPrompt()) << strsignal(sig);
    kill(child.pid(), sig);
    int status = child.Wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << strsignal(sig);
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_TRUE(child.Now().c_lflag & ECHO) << strsignal(sig);
    EXPECT_EQ(child.Now().c_lflag, child.Before().c_lflag) << strsignal(sig);
    EXPECT_EQ(child.Now().c_iflag, child.Before().c_iflag) << strsignal(sig);
  }
}

TEST(PromptUserForPasswordTest, CtrlCTypedAtThePromptRestoresEcho) {
  PasswordChild child;
  ASSERT_TRUE(child.WaitForPrompt());
  child.Type("sec\x03");
  int status = child.Wait();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(child.Now().c_lflag, child.Before().c_lflag);
}

TEST(PromptUserForPasswordTest, ClosedTerminalIsAReadError) {
  PasswordChild child(/*ignore_hangup=*/true);
  ASSERT_TRUE(child.WaitForPrompt());
  child.CloseMaster();
  int status = child.Wait();
  ASSERT_NE(status, -1) << "the prompt kept reading a closed terminal";
  EXPECT_EQ(child.Report(), "error:read /dev/stdin: Input/output error");
}

TEST(PromptUserForPasswordTest, HungUpTerminalEndsThePromptInsteadOfSpinning) {
  // The child ignores SIGHUP, so only the empty reads of the hung-up terminal reach the prompt.
  PasswordChild child(/*ignore_hangup=*/true);
  ASSERT_TRUE(child.WaitForPrompt());
  if (ioctl(child.slave(), TIOCVHANGUP) != 0) GTEST_SKIP() << "hanging up a terminal needs CAP_SYS_ADMIN";
  int status = child.Wait();
  ASSERT_NE(status, -1) << "the prompt kept reading a hung-up terminal";
  EXPECT_EQ(child.Report(), "error:EOF");
}

}  // namespace
}  // namespace util
