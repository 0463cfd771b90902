#include "base/text.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

// Plain ASCII ends take a short cut; everything else goes through the Unicode classes, so both
// must agree with what white space is.
TEST(TrimSpaceTest, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", ""},
      {"42", "42"},
      {"a b", "a b"},                      // inner space kept
      {" 42\t\r\n", "42"},
      {"\v7\f", "7"},                      // vertical tab and form feed
      {"\xC2\xA0" "12\xE3\x80\x80", "12"},  // no-break space, ideographic space
      {"\xC2\x85-3", "-3"},                // next line
      {"x\xE2\x80\xA8", "x"},              // line separator
      {"\xC3\xA9", "\xC3\xA9"},            // a letter outside ASCII stays
      {"\x80x\xFF", "\x80x\xFF"},          // invalid UTF-8 is not white space
      {" \t ", ""},
      {"~", "~"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::TrimSpace(c.in), c.want) << c.in;
}

// Outside text in a message must not reach the terminal as a control sequence or split the line;
// Quote also escapes its own quotes, Printable leaves quotes and backslashes as they stand.
TEST(EscapeTest, ControlCharactersNeverReachTheTerminal) {
  struct Case {
    std::string_view in, printable, quoted;
  } cases[] = {
      {"/home/me/db.kdbx", "/home/me/db.kdbx", "\"/home/me/db.kdbx\""},
      {"a\x1b[2Jb", "a\\x1b[2Jb", "\"a\\x1b[2Jb\""},          // ESC of a CSI sequence
      {"one\ntwo\r", "one\\ntwo\\r", "\"one\\ntwo\\r\""},      // a newline would split a launcher row
      {"\x7f\x07", "\\x7f\\a", "\"\\x7f\\a\""},
      {"\xc2\x9b" "31m", "\\u009b31m", "\"\\u009b31m\""},        // the C1 CSI
      {"\xe2\x80\xae" "fdp", "\\u202efdp", "\"\\u202efdp\""},   // right-to-left override
      {"\xff", "\\xff", "\"\\xff\""},                           // invalid UTF-8
      {"say \"hi\" \\ \xc3\xa9", "say \"hi\" \\ \xc3\xa9", "\"say \\\"hi\\\" \\\\ \xc3\xa9\""},
      {std::string_view("a\0b", 3), "a\\x00b", "\"a\\x00b\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::Printable(c.in), c.printable) << c.in;
    EXPECT_EQ(base::Quote(c.in), c.quoted) << c.in;
  }
}

}  // namespace
