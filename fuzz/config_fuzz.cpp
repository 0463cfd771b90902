// Fuzz target: the configuration reader (YAML loading with lower-cased keys) and the settings read from it.
// yaml-cpp is built against libstdc++, so this target runs only under the mutation driver.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "util/config.h"
#include "util/files.h"
#include "util/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("config", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) return 0;
  if (!util::WriteAll(fd, std::string_view(reinterpret_cast<const char*>(data), size), path)) return 0;
  util::ResetConfig();
  if (util::ReadConfigFile(path)) {
    (void)util::ReadSettings();
  }
  return 0;
}
