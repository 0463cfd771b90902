// Whole-file reads into a wiping buffer (callers read secrets this way), whole writes, and the
// atomic replace of a file.
#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <vector>

#include "base/text.h"

namespace util {
namespace {

std::string DirName(const std::string& p) {
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

// Follows symbolic links to the file that a write must replace; that file need not exist.
base::Result<std::string> FinalTarget(const std::string& path) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    char buf[4096];
    ssize_t n = readlink(p.c_str(), buf, sizeof buf - 1);
    if (n < 0) return base::Fail(base::ErrSystem(errno, "readlink", p));
    std::string link(buf, static_cast<std::size_t>(n));
    p = link.starts_with("/") ? link : DirName(p) + "/" + link;
  }
  return base::Fail(base::ErrSystem(ELOOP, "open", path));
}

const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

base::Error NotRegular(const std::string& path, mode_t mode) {
  return base::Error(base::ErrorKind::System, "open " + base::Printable(path) + ": not a regular file (" + KindOf(mode) + ")");
}

std::string SizeText(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  constexpr std::size_t kKiB = std::size_t{1} << 10;
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + " bytes";
}

base::Error TooLarge(const std::string& path, std::size_t limit) {
  return base::Error(base::ErrorKind::System,
                     "open " + base::Printable(path) + ": the file is larger than the limit of " + SizeText(limit));
}

// Reads fd to its end, or to one byte past limit, which fails as too large: the size that fstat
// gave may have changed since. Read straight into the result, with one byte more than expected so
// that the end is seen without growing it.
base::Result<base::SecureBytes> ReadAll(int fd, const std::string& path, std::size_t limit, std::size_t expected) {
  constexpr std::size_t kFirstRoom = 16384;
  const std::size_t most = limit == SIZE_MAX ? limit : limit + 1;
  base::SecureBytes out(std::min(std::min(expected, limit) + 1, most));
  std::size_t got = 0;
  while (true) {
    if (got == out.size()) out.resize(std::min(most, std::max(out.size() * 2, kFirstRoom)));
    ssize_t n = read(fd, out.data() + got, out.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::ErrSystem(errno, "read", path));
    }
    got += static_cast<std::size_t>(n);
    if (got > limit) return base::Fail(TooLarge(path, limit));
  }
  out.resize(got);
  return out;
}

// A descriptor of the regular file at path, open for blocking reads, and its size.
struct OpenFile {
  int fd;
  std::size_t size;
};

base::Result<OpenFile> OpenRegularFile(const std::string& path, std::size_t limit) {
  // A look before opening: opening some devices has effects of its own (a tape rewinds, a
  // watchdog starts), so they are not even opened. The check on the open descriptor below is
  // the one that counts, in case the path changes in between.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return base::Fail(base::ErrSystem(errno, "open", path));
  if (!S_ISREG(st.st_mode)) return base::Fail(NotRegular(path, st.st_mode));
  // O_NONBLOCK: opening a FIFO for reading would wait for a writer; O_NOCTTY: a terminal never
  // becomes ours.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::ErrSystem(errno, "open", path));
  auto fail = [fd](base::Error e) {
    close(fd);
    return base::Fail(std::move(e));
  };
  if (fstat(fd, &st) != 0) return fail(base::ErrSystem(errno, "stat", path));
  if (!S_ISREG(st.st_mode)) return fail(NotRegular(path, st.st_mode));
  if (static_cast<uintmax_t>(st.st_size) > limit) return fail(TooLarge(path, limit));
  // Back to blocking reads, which a regular file gives anyway; the flag is cleared so that it
  // cannot matter on any file system.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(base::ErrSystem(errno, "fcntl", path));
  return OpenFile{fd, static_cast<std::size_t>(st.st_size)};
}

}  // namespace

base::Result<base::SecureBytes> ReadFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::ErrSystem(errno, "open", path));
  auto out = ReadAll(fd, path, SIZE_MAX, 0);
  close(fd);
  return out;
}

base::Result<base::SecureBytes> ReadRegularFile(const std::string& path, std::size_t limit) {
  auto file = OpenRegularFile(path, limit);
  if (!file) return base::Fail(file.error());
  auto out = ReadAll(file->fd, path, limit, file->size);
  close(file->fd);
  return out;
}

base::Result<std::optional<base::SecureBytes>> ReadRegularFileIfPresent(const std::string& path, std::size_t limit) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) return std::optional<base::SecureBytes>();
  auto content = ReadRegularFile(path, limit);
  if (!content) return base::Fail(content.error());
  return std::optional(std::move(*content));
}

base::Status CheckRegularFile(const std::string& path, std::size_t limit) {
  auto file = OpenRegularFile(path, limit);
  if (!file) return base::Fail(file.error());
  close(file->fd);
  return {};
}

base::Status WriteAll(int fd, std::string_view text, std::string_view name) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::ErrSystem(errno, "write", name));
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

base::Status MakeDirectories(const std::string& path, unsigned mode, unsigned parent_mode) {
  std::vector<std::string> missing;  // innermost first
  for (std::string p = path; !p.empty() && p != "/";) {
    struct stat st;
    // Whatever keeps a name from being examined, mkdir reports for the outermost one.
    if (stat(p.c_str(), &st) == 0) break;
    missing.push_back(p);
    const std::size_t slash = p.rfind('/');
    p = slash == std::string::npos ? "" : p.substr(0, slash);
  }
  for (std::size_t i = missing.size(); i > 0; --i) {
    const std::string& dir = missing[i - 1];
    const mode_t m = static_cast<mode_t>(i == 1 ? mode : parent_mode);
    if (mkdir(dir.c_str(), m) != 0 && errno != EEXIST) return base::Fail(base::ErrSystem(errno, "mkdir", dir));
  }
  return {};
}

base::Status ReplaceFile(const std::string& path, std::string_view text) {
  auto target = FinalTarget(path);
  if (!target) return base::Fail(target.error());
  struct stat st;
  bool exists = stat(target->c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return base::Fail(base::ErrSystem(EISDIR, "open", path));
  // Replacing the file must not get round its permission bits: a file that could not be opened
  // for writing is not replaced either.
  if (exists && access(target->c_str(), W_OK) != 0) return base::Fail(base::ErrSystem(errno, "open", path));

  std::string dir = DirName(*target);
  std::string name = target->substr(target->rfind('/') == std::string::npos ? 0 : target->rfind('/') + 1);
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    tmp = dir + "/." + name + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(now.tv_nsec + attempt);
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return base::Fail(base::ErrSystem(errno, "open", path));

  auto fail = [&](const char* op, int err) {
    close(fd);
    unlink(tmp.c_str());
    return base::Fail(base::ErrSystem(err, op, path));
  };
  if (exists) {
    if (fchmod(fd, st.st_mode & 07777) != 0) return fail("chmod", errno);
    if (st.st_uid != geteuid() || st.st_gid != getegid()) (void)!fchown(fd, st.st_uid, st.st_gid);
  }
  if (auto st = WriteAll(fd, text, path); !st) {
    close(fd);
    unlink(tmp.c_str());
    return st;
  }
  if (fsync(fd) != 0) return fail("sync", errno);
  if (close(fd) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    return base::Fail(base::ErrSystem(err, "close", path));
  }
  if (rename(tmp.c_str(), target->c_str()) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    return base::Fail(base::ErrSystem(err, "rename", path));
  }
  // The rename itself reaches the disk with the directory.
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return {};
}

}  // namespace util
