// Our own owner of the X11 CLIPBOARD selection, after the ICCCM: TARGETS, TIMESTAMP, the text under
// its usual names, the clipboard managers' secret mark, INCR for large values, and refusal of
// anything else with property None.
//
// libX11 is loaded at run time, as the start-up's display check loads it: the keeper is a fork of
// a process that already has it loaded, so this costs nothing, and the program still starts (and
// fails that check silently) on a machine without the library.
#include "util/selection_owner.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "util/dynamic_library.h"

// Xlib's own name for int would hide ours.
#undef Status

namespace util {
namespace {

// The functions of libX11 that the owner calls, typed by the library's own declarations.
struct XLib {
#define TARNWICK_X(name) decltype(&::name) name = nullptr;
#define TARNWICK_X_ALL                                                                                            \
  TARNWICK_X(XOpenDisplay) TARNWICK_X(XCloseDisplay) TARNWICK_X(XInternAtoms) TARNWICK_X(XCreateSimpleWindow)   \
  TARNWICK_X(XDestroyWindow) TARNWICK_X(XSelectInput) TARNWICK_X(XChangeProperty) TARNWICK_X(XSetSelectionOwner) \
  TARNWICK_X(XGetSelectionOwner) TARNWICK_X(XSendEvent) TARNWICK_X(XNextEvent) TARNWICK_X(XPending)             \
  TARNWICK_X(XFlush) TARNWICK_X(XSync) TARNWICK_X(XMaxRequestSize) TARNWICK_X(XSetErrorHandler)                 \
  TARNWICK_X(XSetIOErrorHandler) TARNWICK_X(XConnectionNumber) TARNWICK_X(XWindowEvent)
  TARNWICK_X_ALL
#undef TARNWICK_X

  bool Load() {
    void* lib = OpenX11();
#define TARNWICK_X(name) {#name, reinterpret_cast<void**>(&name)},
    return lib && ResolveSymbols(lib, {TARNWICK_X_ALL});
#undef TARNWICK_X
  }
};
#undef TARNWICK_X_ALL

enum AtomIndex { kClipboard, kTargets, kTimestamp, kUtf8, kTextPlain, kString, kText, kHint, kIncr, kInteger, kAtom, kOwnProperty, kAtomCount };
const char* const kAtomNames[kAtomCount] = {"CLIPBOARD", "TARGETS", "TIMESTAMP", "UTF8_STRING", "text/plain;charset=utf-8",
                                            "STRING", "TEXT", kPasswordHintTarget, "INCR", "INTEGER", "ATOM",
                                            "_TARNWICK_SELECTION"};
// What TARGETS lists, in this order.
constexpr AtomIndex kOffered[] = {kTargets, kTimestamp, kUtf8, kTextPlain, kString, kText, kHint};

// Xlib copies a request smaller than its output buffer (16 KiB by default) into that buffer and
// leaves it there once sent: a request of zeros of the buffer's size written over it after every
// answer that carried the text.
constexpr std::size_t kScrubBytes = 16384 - 24;

// A requestor may vanish mid-transfer; its BadWindow must not end the keeper.
int IgnoreError(Display*, XErrorEvent*) { return 0; }
// A lost connection leaves nothing to serve.
int EndOnIOError(Display*) { _exit(0); }

// One INCR transfer in progress: the next chunk goes when the requestor deletes the property.
struct Transfer {
  Window requestor;
  Atom property;
  Atom type;
  std::string_view data;
  std::size_t sent = 0;
  bool finished = false;  // the closing empty chunk is written
};

class X11Owner : public SelectionOwner {
 public:
  X11Owner(XLib x, Display* display, base::SecureBytes text) : x_(x), display_(display), text_(std::move(text)) {}
  ~X11Owner() override {
    x_.XDestroyWindow(display_, window_);
    x_.XCloseDisplay(display_);
  }

  base::Status Take() {
    x_.XSetErrorHandler(IgnoreError);
    x_.XSetIOErrorHandler(EndOnIOError);
    if (!x_.XInternAtoms(display_, const_cast<char**>(kAtomNames), kAtomCount, False, atoms_)) {
      return base::Fail(base::ErrorKind::System, "X11: cannot name the selection's atoms");
    }
    const Window root = DefaultRootWindow(display_);
    window_ = x_.XCreateSimpleWindow(display_, root, 0, 0, 1, 1, 0, 0, 0);
    x_.XSelectInput(display_, window_, PropertyChangeMask);
    // The selection is taken at a server time, which the ICCCM forbids to be CurrentTime: an empty
    // append to our own window yields one in its PropertyNotify.
    x_.XChangeProperty(display_, window_, atoms_[kOwnProperty], XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent ev;
    x_.XWindowEvent(display_, window_, PropertyChangeMask, &ev);
    taken_at_ = ev.xproperty.time;
    x_.XSetSelectionOwner(display_, atoms_[kClipboard], window_, taken_at_);
    if (x_.XGetSelectionOwner(display_, atoms_[kClipboard]) != window_) {
      return base::Fail(base::ErrorKind::System, "X11: the server did not give us the CLIPBOARD selection");
    }
    const long max_request = x_.XMaxRequestSize(display_);
    chunk_ = static_cast<std::size_t>(max_request) * 4 - 100;
    return {};
  }

  void ServeUntil(const Deadline& deadline) override {
    const int fd = x_.XConnectionNumber(display_);
    while (true) {
      while (x_.XPending(display_)) {
        XEvent ev;
        x_.XNextEvent(display_, &ev);
        if (ev.type == SelectionClear && ev.xselectionclear.selection == atoms_[kClipboard]) return;
        if (ev.type == SelectionRequest) Answer(ev.xselectionrequest);
        if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete) Continue(ev.xproperty);
      }
      if (deadline.Passed()) break;
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, deadline.LeftMs(1000));
    }
    // With the time we took it at, the server gives the selection up only if nobody took it since.
    if (x_.XGetSelectionOwner(display_, atoms_[kClipboard]) == window_) {
      x_.XSetSelectionOwner(display_, atoms_[kClipboard], None, taken_at_);
    }
    x_.XSync(display_, False);
  }

 private:
  Atom A(AtomIndex i) const { return atoms_[i]; }

  void Put(Window w, Atom property, Atom type, int format, const void* data, std::size_t count) {
    x_.XChangeProperty(display_, w, property, type, format, PropModeReplace, static_cast<const unsigned char*>(data),
                       static_cast<int>(count));
  }

  // Writes the text (or the mark) to the requestor: whole, or the start of an INCR transfer.
  void PutSecret(Window w, Atom property, Atom type, std::string_view data) {
    if (data.size() <= chunk_) {
      Put(w, property, type, 8, data.data(), data.size());
      Scrub();
      return;
    }
    x_.XSelectInput(display_, w, PropertyChangeMask);
    const long size = static_cast<long>(data.size());
    Put(w, property, A(kIncr), 32, &size, 1);
    transfers_.push_back({w, property, type, data});
  }

  void Scrub() {
    static const unsigned char zeros[kScrubBytes] = {};
    x_.XFlush(display_);
    Put(window_, A(kOwnProperty), XA_STRING, 8, zeros, sizeof zeros);
    x_.XFlush(display_);
  }

  void Answer(const XSelectionRequestEvent& req) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = display_;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    // Obsolete clients name no property: the target's name is used for it.
    reply.property = req.property != None ? req.property : req.target;
    const std::string_view text = base::AsText(text_);
    const Atom t = req.target;
    if (req.selection != A(kClipboard) || (req.time != CurrentTime && req.time < taken_at_)) {
      reply.property = None;
    } else if (t == A(kTargets)) {
      Atom list[std::size(kOffered)];
      for (std::size_t i = 0; i < std::size(kOffered); ++i) list[i] = A(kOffered[i]);
      Put(req.requestor, reply.property, A(kAtom), 32, list, std::size(list));
    } else if (t == A(kTimestamp)) {
      const long at = static_cast<long>(taken_at_);
      Put(req.requestor, reply.property, A(kInteger), 32, &at, 1);
    } else if (t == A(kUtf8) || t == A(kTextPlain) || t == A(kString)) {
      PutSecret(req.requestor, reply.property, t, text);
    } else if (t == A(kText)) {
      PutSecret(req.requestor, reply.property, A(kUtf8), text);
    } else if (t == A(kHint)) {
      Put(req.requestor, reply.property, t, 8, kPasswordHintValue, std::strlen(kPasswordHintValue));
    } else {
      reply.property = None;
    }
    XEvent ev;
    ev.xselection = reply;
    x_.XSendEvent(display_, req.requestor, False, NoEventMask, &ev);
    x_.XFlush(display_);
  }

  // The requestor took a chunk (deleted the property): the next one, or the empty one that ends it.
  void Continue(const XPropertyEvent& ev) {
    for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
      if (it->requestor != ev.window || it->property != ev.atom) continue;
      if (it->finished) {
        transfers_.erase(it);
        return;
      }
      const std::size_t n = std::min(chunk_, it->data.size() - it->sent);
      Put(it->requestor, it->property, it->type, 8, it->data.data() + it->sent, n);
      if (n <= kScrubBytes) Scrub();
      it->sent += n;
      it->finished = n == 0;
      x_.XFlush(display_);
      return;
    }
  }

  XLib x_;
  Display* display_;
  base::SecureBytes text_;
  Atom atoms_[kAtomCount] = {};
  Window window_ = None;
  Time taken_at_ = CurrentTime;
  std::size_t chunk_ = 0;
  std::vector<Transfer> transfers_;
};

}  // namespace

base::Result<std::unique_ptr<SelectionOwner>> TakeX11Selection(base::SecureBytes text) {
  XLib x;
  if (!x.Load()) return base::Fail(base::ErrorKind::System, "X11: libX11 cannot be loaded");
  Display* display = x.XOpenDisplay(nullptr);
  if (!display) return base::Fail(base::ErrorKind::System, "X11: cannot open the display");
  auto owner = std::make_unique<X11Owner>(x, display, std::move(text));
  if (auto st = owner->Take(); !st) return base::Fail(st.error());
  return owner;
}

}  // namespace util
