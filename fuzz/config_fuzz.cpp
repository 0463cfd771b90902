// Fuzz target: the configuration reader (a flat YAML mapping, refusals included) and the settings
// read from it; a mapping that reads must read back the same after it is written.
// yaml-cpp is built against libstdc++, so this target runs only under the mutation driver.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/config.h"
#include "util/config_yaml.h"
#include "util/files.h"
#include "util/settings.h"

namespace {

bool Same(const util::FlatMapping& a, const util::FlatMapping& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first || i->second.null != j->second.null || i->second.text != j->second.text) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("config", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto values = util::ParseFlatMapping(text, "fuzz")) {
    auto again = util::ParseFlatMapping(util::RenderFlatMapping(*values), "fuzz");
    if (!again || !Same(*values, *again)) std::abort();
  }
  if (fd < 0 || ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) return 0;
  if (!util::WriteAll(fd, text, path)) return 0;
  util::ResetConfig();
  if (util::ReadConfigFile(path)) {
    (void)util::ReadSettings();
  }
  return 0;
}
