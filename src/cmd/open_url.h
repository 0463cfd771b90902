// Opening an entry's URL in the desktop's handler for it, for the schemes that only show a page or
// a mail form: never a command (KeePass runs cmd:// URLs; we neither run nor hand them on).
#pragma once

#include <string>
#include <string_view>

#include "base/errors.h"

namespace cmd {

// The URL as it is handed on, trimmed of surrounding white space, when its scheme is http, https,
// ftp or mailto in any case; otherwise one line that names the scheme it refuses.
base::Result<std::string> UrlToOpen(std::string_view url);

// Starts xdg-open with the URL as its one argument, all its standard streams on /dev/null, and
// returns without waiting: xdg-open may wait for the browser it starts. Fails when the URL is
// refused (UrlToOpen) or xdg-open cannot be found or started.
base::Status OpenUrl(std::string_view url);

}  // namespace cmd
