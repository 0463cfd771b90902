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

}  // namespace
