// rofi's script-mode protocol as the launcher's rows write it, and which action each ROFI_RETV asks for.
#include "cmd/rofi_rows.h"

#include <gtest/gtest.h>

#include "cmd/rofi_actions.h"

namespace cmd {
namespace {

using namespace std::literals;

TEST(RofiRowsTest, NoValueCanEndARowOrStartAnOption) {
  struct Case {
    std::string_view text, info, meta;
    bool selectable;
    std::string want;
  };
  const Case cases[] = {
      {"a/b", "", "", true, "a/b\n"},
      {"a/b", "id", "", true, "a/b\0info\x1fid\n"s},
      {"a/b", "id", "user url", true, "a/b\0info\x1fid\x1fmeta\x1fuser url\n"s},
      {"Error: x", "", "", false, "Error: x\0nonselectable\x1ftrue\n"s},
      {"Q", "question:database", "", false, "Q\0nonselectable\x1ftrue\x1finfo\x1fquestion:database\n"s},
      // Line ends, NUL, the unit separator and DEL in any part are spaces.
      {"two\nrows\0x"sv, "in\x1f" "fo", "me\nta\x7f", true, "two rows x\0info\x1fin fo\x1fmeta\x1fme ta \n"s},
      // UTF-8 stays as it is.
      {"Ünïcode ••", "", "ß", true, "Ünïcode ••\0meta\x1fß\n"s},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendRow(out, c.text, c.info, c.meta, c.selectable);
    EXPECT_EQ(out, c.want) << c.text;
  }
}

TEST(RofiRowsTest, TheMessageIsOneLineOfEscapedMarkup) {
  std::string out;
  AppendMessage(out, "R&D <b>bold</b>\nnext");
  AppendModeOption(out, "use-hot-keys", "true");
  EXPECT_EQ(out, "\0message\x1fR&amp;D &lt;b&gt;bold&lt;/b&gt; next\n\0use-hot-keys\x1ftrue\n"s);
}

TEST(RofiActionsTest, EnterAndTheCustomKeys) {
  util::Settings settings;
  settings.rofi_keys[18] = Action::kCopyUrl;
  const std::pair<int, Action> cases[] = {
      {0, Action::kNone},           {1, Action::kCopyPassword}, {2, Action::kNone},
      {9, Action::kNone},           {10, Action::kAutotype},    {16, Action::kFields},
      {17, Action::kTypeTotp},      {18, Action::kNone},        {28, Action::kCopyUrl},
      {29, Action::kNone},          {-1, Action::kNone},
  };
  for (auto [retv, want] : cases) EXPECT_EQ(ActionFor(retv, settings), want) << retv;
  EXPECT_EQ(HelpLine(settings),
            "Enter: copy password · Alt+1: auto-type · Alt+2: type user name · Alt+3: type password · Alt+4: copy "
            "TOTP · Alt+5: copy user name · Alt+6: open URL · Alt+7: fields · Alt+8: type TOTP · Alt+(: copy URL");
}

}  // namespace
}  // namespace cmd
