// placeholder
#include "util/selection_owner.h"
namespace util {
base::Result<std::unique_ptr<SelectionOwner>> TakeWaylandSelection(base::SecureBytes, bool& reached) {
  reached = false;
  return base::Fail(base::ErrorKind::System, "Wayland: not yet");
}
}  // namespace util
