// Reading whole small files into a wiping buffer, since callers read secrets this way.
#include "util/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace util {

base::Result<base::SecureBytes> ReadFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::ErrSystem(errno, "open", path));
  base::SecureBytes out;
  uint8_t buf[16384];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      base::WipeMemory(buf, sizeof buf);
      return base::Fail(base::ErrSystem(err, "read", path));
    }
    out.insert(out.end(), buf, buf + n);
  }
  close(fd);
  base::WipeMemory(buf, sizeof buf);
  return out;
}

}  // namespace util
