// The open-url action: the scheme check, then xdg-open started and left to itself.
#include "cmd/open_url.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/text.h"
#include "util/process.h"

namespace cmd {
namespace {

constexpr std::array<std::string_view, 4> kOpenedSchemes{"http", "https", "ftp", "mailto"};

// RFC 3986: a letter, then letters, digits, "+", "-" and ".", up to the first ":".
std::string_view SchemeOf(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  const std::string_view scheme = url.substr(0, colon);
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(scheme.front())) return {};
  for (char c : scheme) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
  }
  return scheme;
}

}  // namespace

base::Result<std::string> UrlToOpen(std::string_view url) {
  const std::string_view trimmed = base::TrimSpace(url);
  if (trimmed.empty()) return base::Fail(base::ErrorKind::Other, "the entry has no URL");
  const std::string_view scheme = SchemeOf(trimmed);
  if (scheme.empty()) {
    return base::Fail(base::ErrorKind::Other, "not opened: the URL has no scheme (only http, https, ftp and mailto URLs are opened)");
  }
  const std::string lower = base::AsciiLower(scheme);
  for (std::string_view allowed : kOpenedSchemes) {
    if (lower == allowed) return std::string(trimmed);
  }
  return base::Fail(base::ErrorKind::Other, "not opened: " + base::Quote(lower) +
                                                " URLs are refused (only http, https, ftp and mailto URLs are opened)");
}

base::Status OpenUrl(std::string_view url) {
  auto checked = UrlToOpen(url);
  if (!checked) return base::Fail(checked.error());
  auto program = util::LookPath("xdg-open");
  if (!program) return base::Fail(base::ErrorKind::Other, "not opened: xdg-open not found on PATH");
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return base::Fail(base::ErrSystem(errno, "open", "/dev/null"));
  auto started = util::Spawn(util::Command{*program, {*checked}}, null_fd, null_fd);
  close(null_fd);
  if (!started) return base::Fail(started.error());
  return {};
}

}  // namespace cmd
