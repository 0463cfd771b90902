// Our X11 selection owner as another client sees it: what each target gives, INCR for a large
// value, and when the owner lets go. Needs an X display (the tests run under Xvfb).
#include "util/selection_owner.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>


#undef Status  // Xlib's name for int would hide ours

namespace util {
namespace {

// A second client that asks for the selection as xclip -o does, INCR included.
class Requestor {
 public:
  Requestor() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display_, window_, PropertyChangeMask);
  }
  ~Requestor() {
    if (display_) XCloseDisplay(display_);
  }
  bool Ok() const { return display_ != nullptr; }
  Atom A(const char* name) { return XInternAtom(display_, name, False); }
  Window Owner() { return XGetSelectionOwner(display_, A("CLIPBOARD")); }
  std::string Name(Atom atom) {
    char* name = XGetAtomName(display_, atom);
    std::string out = name ? name : "";
    if (name) XFree(name);
    return out;
  }

  struct Answer {
    std::string type;  // "" when refused (property None)
    std::string data;
    bool incr = false;
  };
  // The answer for target, or nullopt when none comes within two seconds.
  std::optional<Answer> Ask(const char* target) {
    const Atom property = A("TARNWICK_TEST");
    XConvertSelection(display_, A("CLIPBOARD"), A(target), property, window_, CurrentTime);
    XEvent ev;
    if (!Next(ev, [](const XEvent& e) { return e.type == SelectionNotify; })) return std::nullopt;
    Answer a;
    if (ev.xselection.property == None) return a;
    Atom type;
    std::string data = Take(property, type);
    a.type = Name(type);
    if (type == A("INCR")) {
      a.incr = true;
      while (true) {
        if (!Next(ev, [&](const XEvent& e) {
              return e.type == PropertyNotify && e.xproperty.atom == property && e.xproperty.state == PropertyNewValue;
            })) {
          return std::nullopt;
        }
        std::string chunk = Take(property, type);
        if (chunk.empty()) break;
        a.data += chunk;
      }
      a.type = Name(type);
    } else {
      a.data = data;
    }
    return a;
  }
  void TakeSelection() {
    XSetSelectionOwner(display_, A("CLIPBOARD"), window_, CurrentTime);
    XSync(display_, False);
  }

 private:
  template <class Pred>
  bool Next(XEvent& ev, Pred pred) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
      while (XPending(display_)) {
        XNextEvent(display_, &ev);
        if (pred(ev)) return true;
      }
      pollfd p{ConnectionNumber(display_), POLLIN, 0};
      poll(&p, 1, 50);
    }
    return false;
  }
  // The property's whole value, as bytes (32-bit items as the longs Xlib gives), deleted after.
  std::string Take(Atom property, Atom& type) {
    int format;
    unsigned long count, after;
    unsigned char* value = nullptr;
    XGetWindowProperty(display_, window_, property, 0, 1L << 28, True, AnyPropertyType, &type, &format, &count, &after,
                       &value);
    std::string out;
    if (value) {
      out.assign(reinterpret_cast<char*>(value), count * (format == 32 ? sizeof(long) : format / 8));
      XFree(value);
    }
    XFlush(display_);
    return out;
  }

  Display* display_;
  Window window_ = None;
};

// Serves text from a child process until the deadline; the child's pid.
pid_t Serve(const std::string& text, double seconds) {
  int ready[2];
  EXPECT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    auto owner = TakeX11Selection(base::ToSecure(text));
    (void)!write(ready[1], owner ? "1" : "0", 1);
    close(ready[1]);
    if (owner) (*owner)->ServeUntil(Deadline::After(seconds));
    _exit(0);
  }
  close(ready[1]);
  char c = 0;
  EXPECT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  EXPECT_EQ(c, '1');
  return pid;
}

double SecondsToEnd(pid_t pid) {
  const auto start = std::chrono::steady_clock::now();
  int status;
  waitpid(pid, &status, 0);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A private X server for this suite: tests run in parallel, and any other client that copies on a
// shared display would take the selection away in the middle of a test.
pid_t StartPrivateServer() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "640x480x24",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  return pid;
}

class X11SelectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("DISPLAY")) server_ = StartPrivateServer();
  }
  static void TearDownTestSuite() {
    if (server_ <= 0) return;
    kill(server_, SIGTERM);
    waitpid(server_, nullptr, 0);
  }
  static inline pid_t server_ = -1;

  void SetUp() override {
    if (!std::getenv("DISPLAY") || !requestor_.Ok()) GTEST_SKIP() << "needs an X display";
  }
  Requestor requestor_;
};

TEST_F(X11SelectionTest, EachTargetAsAnotherClientSeesIt) {
  const std::string text = "pa ss\xc3\xa9";
  const pid_t server = Serve(text, 10);
  auto targets = requestor_.Ask("TARGETS");
  ASSERT_TRUE(targets);
  EXPECT_EQ(targets->type, "ATOM");
  std::vector<std::string> names;
  for (std::size_t i = 0; i + sizeof(long) <= targets->data.size(); i += sizeof(long)) {
    long atom;
    std::memcpy(&atom, targets->data.data() + i, sizeof atom);
    names.push_back(requestor_.Name(static_cast<Atom>(atom)));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"TARGETS", "TIMESTAMP", "UTF8_STRING", "text/plain;charset=utf-8",
                                             "STRING", "TEXT", "x-kde-passwordManagerHint"}));
  struct {
    const char* target;
    std::string type, data;
  } cases[] = {
      {"UTF8_STRING", "UTF8_STRING", text},
      {"text/plain;charset=utf-8", "text/plain;charset=utf-8", text},
      {"STRING", "STRING", text},
      {"TEXT", "UTF8_STRING", text},
      {"x-kde-passwordManagerHint", "x-kde-passwordManagerHint", "secret"},
      {"image/png", "", ""},  // refused with property None
      {"MULTIPLE", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto a = requestor_.Ask(c.target);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->type, c.type);
    EXPECT_EQ(a->data, c.data);
    EXPECT_FALSE(a->incr);
  }
  auto stamp = requestor_.Ask("TIMESTAMP");
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->type, "INTEGER");
  EXPECT_EQ(stamp->data.size(), sizeof(long));
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
}

TEST_F(X11SelectionTest, AValueLargerThanTheMaximumRequestArrivesWholeThroughIncr) {
  std::string text(1 << 20, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26 + (i / 4096) % 3);
  const pid_t server = Serve(text, 10);
  auto a = requestor_.Ask("UTF8_STRING");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->incr);
  EXPECT_EQ(a->type, "UTF8_STRING");
  EXPECT_EQ(a->data.size(), text.size());
  EXPECT_TRUE(a->data == text);
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
}

TEST_F(X11SelectionTest, ACopyByAnotherClientEndsTheOwnerAtOnce) {
  const pid_t server = Serve("pw", 10);
  requestor_.TakeSelection();
  EXPECT_LT(SecondsToEnd(server), 0.5);
  EXPECT_NE(requestor_.Owner(), static_cast<Window>(None));  // and the new copy stays
}

TEST_F(X11SelectionTest, AtTheDeadlineTheSelectionHasNoOwner) {
  const pid_t server = Serve("pw", 0.5);
  EXPECT_NE(requestor_.Owner(), static_cast<Window>(None));
  const double took = SecondsToEnd(server);
  EXPECT_GT(took, 0.3);
  EXPECT_LT(took, 2);
  EXPECT_EQ(requestor_.Owner(), static_cast<Window>(None));
}

}  // namespace
}  // namespace util
