// Reading whole small files.
#pragma once

#include <string>

#include "kdbx/bytes.h"
#include "kdbx/errors.h"

namespace util {

// The whole file, byte for byte; the operating system's error on failure.
kdbx::Result<kdbx::SecureBytes> ReadFile(const std::string& path);

}  // namespace util
