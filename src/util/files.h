// Reading whole small files, writing whole buffers, and replacing a file atomically.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/errors.h"

namespace util {

// The whole file, byte for byte; the operating system's error on failure.
base::Result<base::SecureBytes> ReadFile(const std::string& path);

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
