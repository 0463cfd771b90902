// Our own owner of the clipboard selection, on X11 or on Wayland: the text never leaves our memory.
#pragma once

#include <memory>

#include "base/bytes.h"
#include "base/errors.h"
#include "util/deadline.h"

namespace util {

// What the owners offer besides the text: the mark that clipboard managers (Klipper, CopyQ)
// take as "do not keep this in the history".
inline constexpr char kPasswordHintTarget[] = "x-kde-passwordManagerHint";
inline constexpr char kPasswordHintValue[] = "secret";

class SelectionOwner {
 public:
  virtual ~SelectionOwner() = default;
  // Serves paste requests until another client takes the selection (then it returns at once) or
  // the deadline passes; then it gives the selection up, and only while it is still ours.
  virtual void ServeUntil(const Deadline& deadline) = 0;
};

// Owns the CLIPBOARD selection of the default X display through libX11 (loaded at run time).
// Fails when the library, the display or the selection cannot be had.
base::Result<std::unique_ptr<SelectionOwner>> TakeX11Selection(base::SecureBytes text);

// Owns the selection of the Wayland compositor in WAYLAND_DISPLAY through its
// zwlr_data_control_manager_v1 and libwayland-client (loaded at run time). reached tells the
// caller whether a compositor answered at all, so that a stale WAYLAND_DISPLAY can be told from a
// compositor without data-control (GNOME).
base::Result<std::unique_ptr<SelectionOwner>> TakeWaylandSelection(base::SecureBytes text, bool& reached);

}  // namespace util
