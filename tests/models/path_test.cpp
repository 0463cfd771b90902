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

}  // namespace
}  // namespace models
