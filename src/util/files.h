// Reading whole small files.
#pragma once

#include <string>

#include "base/bytes.h"
#include "base/errors.h"

namespace util {

// The whole file, byte for byte; the operating system's error on failure.
base::Result<base::SecureBytes> ReadFile(const std::string& path);

}  // namespace util
