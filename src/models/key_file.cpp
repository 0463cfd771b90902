// Reading the configured key file.
#include "models/key_file.h"

#include <string_view>

#include "base/text.h"
#include "kdbx/key_file.h"
#include "util/config.h"
#include "util/files.h"

namespace models {
namespace {

// The read's error says "<operation> <path>: <reason>"; users are told which file it was, not
// which system call failed.
base::Error KeyFileError(const std::string& path, const base::Error& error) {
  std::string_view reason = error.message();
  const std::string shown = base::Printable(path);
  const std::string named = shown + ": ";
  if (auto at = reason.find(named); at != std::string_view::npos) reason.remove_prefix(at + named.size());
  return error.Reworded("key file " + shown + ": " + std::string(reason));
}

}  // namespace

base::Result<std::optional<KeyFile>> ReadKeyFile(const std::string& path) {
  if (path.empty()) return std::nullopt;
  // A FIFO or device is refused without waiting on it, and a file far larger than any key file
  // without reading it.
  auto content = util::ReadRegularFile(path, util::kKeyFileLimit);
  if (!content) return base::Fail(KeyFileError(path, content.error()));
  auto key = kdbx::KeyFromKeyFile(*content, path);
  if (!key) return base::Fail(key.error());
  return KeyFile{path, std::move(*key)};
}

base::Error WithKeyFileHint(const base::Error& error, const std::string& configured_key_file) {
  if (!error.IsWrongKey() || !configured_key_file.empty()) return error;
  const std::string& file = util::ConfigFile();
  return error.Wrap("", "\nHint: a database protected by a key file needs \"keyfile: <path of the key file>\" in " +
                            (file.empty() ? std::string("the configuration file") : base::Printable(file)));
}

}  // namespace models
