// Placeholder clipboard writer until the clipboard module lands.
#include "util/clipboard.h"

namespace util {

void ChooseCopyTool() {}
kdbx::Status WriteClipboard(std::string_view) { return kdbx::Fail(kdbx::ErrorKind::Other, "no copy tool"); }

}  // namespace util
