// Owned descriptors and pipes.
#include "util/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace util {

// Replaces a held descriptor, leaving it open when given the same number again, and makes pipes
// whose ends are owned at once.
void UniqueFd::Reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) close(fd_);
  fd_ = fd;
}

base::Result<PipeFds> MakePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) < 0) return base::Fail(base::ErrSystem(errno).Wrap("pipe: "));
  return PipeFds{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace util
