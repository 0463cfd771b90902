// The query path that get and rofi build from their arguments.
#include "models/path.h"

#include <gtest/gtest.h>

namespace models {
namespace {

TEST(QueryFromArgsTest, SplitsEveryArgumentAtEverySlashKeepingEmptyPieces) {
  struct {
    std::vector<std::string> args;
    models::Path want;
  } cases[] = {
      {{}, {}},
      {{"Personal/Email", "gm"}, {"Personal", "Email", "gm"}},
      {{"Personal", "Email", "Gmail"}, {"Personal", "Email", "Gmail"}},
      {{"a//b/"}, {"a", "", "b", ""}},
      {{"/"}, {"", ""}},
      {{""}, {""}},
      {{"a b", "/c"}, {"a b", "", "c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(QueryFromArgs(c.args), c.want) << testing::PrintToString(c.args);
}

TEST(ListedLineTest, ControlCharactersAreShownAsOneSpaceEach) {
  using namespace std::literals;
  struct {
    Path path;
    std::string want;
  } cases[] = {
      {{"Personal", "Email", "Gmail"}, "Personal/Email/Gmail"},
      {{"My/Vault", "a"}, "My/Vault/a"},
      {{"Top", "two\nlines"}, "Top/two lines"},
      {{"Top", "\r\n\t"}, "Top/   "},
      {{"Top", "row\0icon\x1f" "folder"s}, "Top/row icon folder"},
      {{"Top", "\x01\x1f\x20\x7e\x7f"}, "Top/   ~ "},
      // Only those: text beyond ASCII is shown as it is, C1 controls included.
      {{"Ünï", "cödé\u0085\u00a0"}, "Ünï/cödé\u0085\u00a0"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ListedLine(c.path), c.want) << testing::PrintToString(c.path);
  EXPECT_EQ(ListedLine({"Personal", "a\nb"}, ' '), "Personal a b");
}

}  // namespace
}  // namespace models
