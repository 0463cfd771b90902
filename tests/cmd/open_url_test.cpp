// Which URLs open-url hands on: http, https, ftp and mailto in any case, and nothing else by name.
#include "cmd/open_url.h"

#include <gtest/gtest.h>

namespace cmd {
namespace {

TEST(OpenUrlTest, OnlyPageAndMailSchemesAreHandedOn) {
  const std::string only = " URLs are refused (only http, https, ftp and mailto URLs are opened)";
  const std::pair<std::string_view, std::string> cases[] = {
      {"https://example.com/a?b=c", "https://example.com/a?b=c"},
      {"  HTTP://example.com  ", "HTTP://example.com"},
      {"ftp://files.example.com", "ftp://files.example.com"},
      {"MailTo:someone@example.com", "MailTo:someone@example.com"},
      {"cmd://calc.exe", "error: not opened: \"cmd\"" + only},
      {"CMD://calc.exe", "error: not opened: \"cmd\"" + only},
      {"file:///etc/passwd", "error: not opened: \"file\"" + only},
      {"javascript:alert(1)", "error: not opened: \"javascript\"" + only},
      {"http+evil://x", "error: not opened: \"http+evil\"" + only},
      {"example.com", "error: not opened: the URL has no scheme (only http, https, ftp and mailto URLs are opened)"},
      {"-x http://a", "error: not opened: the URL has no scheme (only http, https, ftp and mailto URLs are opened)"},
      {"", "error: the entry has no URL"},
      {" \t", "error: the entry has no URL"},
  };
  for (const auto& [url, want] : cases) {
    auto got = UrlToOpen(url);
    EXPECT_EQ(got ? *got : "error: " + got.error().message(), want) << url;
  }
}

}  // namespace
}  // namespace cmd
