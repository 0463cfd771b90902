// Reading whole small files, writing whole buffers, and replacing a file atomically.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/errors.h"

namespace util {

// The whole file, byte for byte; the operating system's error on failure.
base::Result<base::SecureBytes> ReadFile(const std::string& path);

// KeePass databases are kilobytes to a few tens of megabytes, key files a few hundred bytes (a
// binary one exactly 32 or 64, an XML one under a kilobyte): far larger files are not what they
// claim to be, and reading them would only exhaust memory.
inline constexpr std::size_t kDatabaseFileLimit = std::size_t{512} << 20;
inline constexpr std::size_t kKeyFileLimit = std::size_t{1} << 20;
// A master password typed into a file by hand.
inline constexpr std::size_t kPasswordFileLimit = std::size_t{64} << 10;

// The whole file when it is a regular file of at most limit bytes. Anything else (a FIFO, a
// device, a directory, a socket) is refused before a byte is read and without blocking, as is a
// larger file, with one line that names the path and the reason ("open <path>: not a regular
// file (a FIFO)", "... is larger than the limit of 512 MiB"); a System error like the
// operating system's own.
base::Result<base::SecureBytes> ReadRegularFile(const std::string& path, std::size_t limit);
// ReadRegularFile, but nullopt when nothing at all is at path (not even a dangling link).
base::Result<std::optional<base::SecureBytes>> ReadRegularFileIfPresent(const std::string& path, std::size_t limit);
// The same checks without the read: a regular file of at most limit bytes that can be opened.
base::Status CheckRegularFile(const std::string& path, std::size_t limit);

// Writes all of text to fd, going on after short writes and interrupted calls; fails with
// "write <name>: <reason>".
base::Status WriteAll(int fd, std::string_view text, std::string_view name);

// Creates the directory path with mode, and each missing directory above it with parent_mode
// (both less the umask); directories already there are left as they are. Fails with
// "mkdir <dir>: <reason>" for the first that cannot be made.
base::Status MakeDirectories(const std::string& path, unsigned mode, unsigned parent_mode);

// Replaces the file that path names (following symbolic links) with text: a temporary file beside
// it, synced, then renamed over it, so readers see the old or the new content, never a part. An
// existing file keeps its mode and, where we may, its owner; one we could not write is refused.
base::Status ReplaceFile(const std::string& path, std::string_view text);

}  // namespace util
