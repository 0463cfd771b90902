// Our own owner of the Wayland selection through the compositor's data-control manager: the
// keeper offers the text under its usual names and the clipboard managers' secret mark, writes it
// to every reader itself without one slow reader holding up another, ends when another client takes
// the selection, and at the deadline destroys its source, which clears the selection only while it
// is still ours.
//
// libwayland-client is loaded at run time, and only on Wayland: a start of the program on X pays
// nothing for it, and a machine without it falls back to the copy tools.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client-core.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "util/dynamic_library.h"
#include "util/selection_owner.h"
#include "util/unique_fd.h"
#include "util/wlr_data_control.h"

namespace util {
namespace {

constexpr const char* kMimeTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT", "STRING",
                                      kPasswordHintTarget};
constexpr uint32_t kRegistryBind = 0;
constexpr uint32_t kDisplayGetRegistry = 1;

// The functions and the two core interfaces of libwayland-client that the owner uses.
struct WlLib {
#define TARNWICK_WL(name) decltype(&::name) name = nullptr;
#define TARNWICK_WL_ALL                                                                                               \
  TARNWICK_WL(wl_display_connect) TARNWICK_WL(wl_display_disconnect) TARNWICK_WL(wl_display_roundtrip)             \
  TARNWICK_WL(wl_display_flush) TARNWICK_WL(wl_display_get_fd) TARNWICK_WL(wl_display_dispatch_pending)            \
  TARNWICK_WL(wl_display_prepare_read) TARNWICK_WL(wl_display_read_events) TARNWICK_WL(wl_display_cancel_read)     \
  TARNWICK_WL(wl_proxy_marshal_flags) TARNWICK_WL(wl_proxy_add_listener) TARNWICK_WL(wl_proxy_destroy)             \
  TARNWICK_WL(wl_proxy_get_version)
  TARNWICK_WL_ALL
#undef TARNWICK_WL
  void* registry_interface = nullptr;  // const wl_interface*, as dlsym finds it
  void* seat_interface = nullptr;
  const wl_interface* Registry() const { return static_cast<const wl_interface*>(registry_interface); }
  const wl_interface* Seat() const { return static_cast<const wl_interface*>(seat_interface); }

  bool Load() {
    void* lib = OpenLibrary({"libwayland-client.so.0"});
#define TARNWICK_WL(name) {#name, reinterpret_cast<void**>(&name)},
    return lib && ResolveSymbols(lib, {TARNWICK_WL_ALL {"wl_registry_interface", &registry_interface},
                                       {"wl_seat_interface", &seat_interface}});
#undef TARNWICK_WL
  }
};
#undef TARNWICK_WL_ALL

// One reader's pipe, written to as it drains.
struct Writer {
  UniqueFd fd;
  std::string_view data;
};

base::Error Failed(std::string_view why) { return {base::ErrorKind::System, "Wayland: " + std::string(why)}; }

class WaylandOwner : public SelectionOwner {
 public:
  WaylandOwner(WlLib wl, wl_display* display, base::SecureBytes text) : wl_(wl), display_(display), text_(std::move(text)) {}
  ~WaylandOwner() override {
    for (wl_proxy* p : {source_, device_, manager_, seat_, registry_}) {
      if (p) wl_.wl_proxy_destroy(p);
    }
    wl_.wl_display_disconnect(display_);
  }

  base::Status Take() {
    registry_ = wl_.wl_proxy_marshal_flags(reinterpret_cast<wl_proxy*>(display_), kDisplayGetRegistry, wl_.Registry(),
                                           1, 0, nullptr);
    static const struct {
      void (*global)(void*, wl_proxy*, uint32_t, const char*, uint32_t);
      void (*global_remove)(void*, wl_proxy*, uint32_t);
    } registry_listener = {OnGlobal, [](void*, wl_proxy*, uint32_t) {}};
    Listen(registry_, &registry_listener);
    if (wl_.wl_display_roundtrip(display_) < 0) return base::Fail(Failed("the compositor did not answer"));
    if (!manager_name_) return base::Fail(Failed("the compositor offers no zwlr_data_control_manager_v1"));
    if (!seat_name_) return base::Fail(Failed("the compositor offers no seat"));
    manager_ = Bind(manager_name_, &wlr::kManager, 1);
    seat_ = Bind(seat_name_, wl_.Seat(), 1);

    source_ = wl_.wl_proxy_marshal_flags(manager_, wlr::kCreateDataSource, &wlr::kSource, 1, 0, nullptr);
    static const wlr::SourceListener source_listener = {OnSend, OnCancelled};
    Listen(source_, &source_listener);
    for (const char* mime : kMimeTypes) wl_.wl_proxy_marshal_flags(source_, wlr::kOffer_, nullptr, 1, 0, mime);
    device_ = wl_.wl_proxy_marshal_flags(manager_, wlr::kGetDataDevice, &wlr::kDevice, 1, 0, nullptr, seat_);
    static const wlr::DeviceListener device_listener = {[](void*, wl_proxy*, wl_proxy*) {}, OnSelection, OnFinished,
                                                        OnSelection};
    Listen(device_, &device_listener);
    wl_.wl_proxy_marshal_flags(device_, wlr::kSetSelection, nullptr, 1, 0, source_);
    if (wl_.wl_display_roundtrip(display_) < 0 || over_) return base::Fail(Failed("the compositor did not take the selection"));
    return {};
  }

  void ServeUntil(const Deadline& deadline) override {
    const int fd = wl_.wl_display_get_fd(display_);
    while (!over_ && !deadline.Passed()) {
      while (wl_.wl_display_prepare_read(display_) != 0) {
        if (wl_.wl_display_dispatch_pending(display_) < 0) return;
      }
      wl_.wl_display_flush(display_);
      std::vector<pollfd> fds{{fd, POLLIN, 0}};
      for (const Writer& w : writers_) fds.push_back({w.fd.Get(), POLLOUT, 0});
      poll(fds.data(), fds.size(), deadline.LeftMs(1000));
      if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
        if (wl_.wl_display_read_events(display_) < 0) return;
      } else {
        wl_.wl_display_cancel_read(display_);
      }
      if (wl_.wl_display_dispatch_pending(display_) < 0) return;
      for (std::size_t i = 0; i < writers_.size(); ++i) {
        if (fds.size() > i + 1 && fds[i + 1].revents) Drain(writers_[i]);
      }
      std::erase_if(writers_, [](const Writer& w) { return !w.fd; });
    }
    if (over_) return;
    // The compositor clears the selection with its source only while that source is the selection.
    wl_.wl_proxy_marshal_flags(source_, wlr::kSourceDestroy, nullptr, 1, WL_MARSHAL_FLAG_DESTROY);
    source_ = nullptr;
    wl_.wl_display_roundtrip(display_);
  }

 private:
  wl_proxy* Bind(uint32_t name, const wl_interface* interface, uint32_t version) {
    return wl_.wl_proxy_marshal_flags(registry_, kRegistryBind, interface, version, 0, name, interface->name, version,
                                      nullptr);
  }
  void Listen(wl_proxy* proxy, const void* listener) {
    wl_.wl_proxy_add_listener(proxy, reinterpret_cast<void (**)(void)>(const_cast<void*>(listener)), this);
  }

  static void OnGlobal(void* data, wl_proxy*, uint32_t name, const char* interface, uint32_t) {
    auto* self = static_cast<WaylandOwner*>(data);
    if (std::strcmp(interface, wlr::kManager.name) == 0) self->manager_name_ = name;
    if (std::strcmp(interface, "wl_seat") == 0 && !self->seat_name_) self->seat_name_ = name;
  }
  static void OnSend(void* data, wl_proxy*, const char* mime, int32_t fd) {
    auto* self = static_cast<WaylandOwner*>(data);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    const bool hint = std::strcmp(mime, kPasswordHintTarget) == 0;
    self->writers_.push_back({UniqueFd(fd), hint ? std::string_view(kPasswordHintValue) : base::AsText(self->text_)});
  }
  static void OnCancelled(void* data, wl_proxy*) { static_cast<WaylandOwner*>(data)->over_ = true; }
  static void OnFinished(void* data, wl_proxy*) { static_cast<WaylandOwner*>(data)->over_ = true; }
  // The offers the compositor makes us of each new selection (our own included) are not read.
  static void OnSelection(void* data, wl_proxy*, wl_proxy* offer) {
    if (offer) static_cast<WaylandOwner*>(data)->wl_.wl_proxy_marshal_flags(offer, wlr::kOfferDestroy, nullptr, 1,
                                                                            WL_MARSHAL_FLAG_DESTROY);
  }

  static void Drain(Writer& w) {
    while (!w.data.empty()) {
      const ssize_t n = write(w.fd.Get(), w.data.data(), w.data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      if (n <= 0) break;
      w.data.remove_prefix(static_cast<std::size_t>(n));
    }
    w.fd.Reset();  // all written, or the reader is gone
  }

  WlLib wl_;
  wl_display* display_;
  base::SecureBytes text_;
  wl_proxy* registry_ = nullptr;
  wl_proxy* manager_ = nullptr;
  wl_proxy* seat_ = nullptr;
  wl_proxy* source_ = nullptr;
  wl_proxy* device_ = nullptr;
  uint32_t manager_name_ = 0;
  uint32_t seat_name_ = 0;
  bool over_ = false;
  std::vector<Writer> writers_;
};

}  // namespace

base::Result<std::unique_ptr<SelectionOwner>> TakeWaylandSelection(base::SecureBytes text, bool& reached) {
  reached = false;
  WlLib wl;
  if (!wl.Load()) return base::Fail(Failed("libwayland-client cannot be loaded"));
  wl_display* display = wl.wl_display_connect(nullptr);
  if (!display) return base::Fail(Failed("cannot connect to the compositor"));
  reached = true;
  auto owner = std::make_unique<WaylandOwner>(wl, display, std::move(text));
  if (auto st = owner->Take(); !st) return base::Fail(st.error());
  return owner;
}

}  // namespace util
