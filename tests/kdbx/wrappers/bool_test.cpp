// Boolean and nullable boolean text forms, as text, element and attribute.
#include "kdbx/wrappers/bool.h"

#include <gtest/gtest.h>

#include "kdbx/fragment.h"
#include "kdbx/binary.h"
#include "kdbx/entry.h"

namespace kdbx::wrappers {
namespace {

TEST(BoolWrapperTest, ReadsOnlyTheTrueWordsInAnyCase) {
  const struct {
    const char* text;
    bool want;
  } cases[] = {
      {"TRUE", true},
      {"Yes", true},
      {"Checked", true},
      {"ENABLED", true},
      {"1", true},
      {"true", true},
      {"0", false},
      {"no", false},
      {"False", false},
      {"", false},
      {" True", false},
      {"True ", false},
      {"2", false},
      {"on", false},
      {"truee", false},
      // Full Unicode lower-casing: the Kelvin sign lower-cases to an ASCII "k"; a fullwidth "Ｔ"
      // lower-cases to a fullwidth letter, which spells no true word.
      {"CHEC\xE2\x84\xAA"
       "ED",
       true},
      {"\xEF\xBC\xB4RUE", false},
  };
  for (const auto& c : cases) {
    BoolWrapper b{!c.want};
    b.UnmarshalText(c.text);
    EXPECT_EQ(b.Bool, c.want) << '"' << c.text << '"';
    EXPECT_EQ(parseBoolValue(c.text), c.want) << '"' << c.text << '"';
  }
  EXPECT_EQ(BoolWrapper{true}.MarshalText(), "True");
  EXPECT_EQ(BoolWrapper{false}.MarshalText(), "False");
}

TEST(NullableBoolWrapperTest, NullIsItsOwnValueAndEmptyIsFalse) {
  const struct {
    const char* text;
    bool valid;
    bool value;
    const char* written;
  } cases[] = {
      {"NULL", false, false, "null"},     {"null", false, false, "null"}, {"", true, false, "False"},
      {"whatever", true, false, "False"}, {"True", true, true, "True"},   {" null", true, false, "False"},
  };
  for (const auto& c : cases) {
    NullableBoolWrapper b{true, !c.valid};
    b.UnmarshalText(c.text);
    EXPECT_EQ(b.Valid, c.valid) << '"' << c.text << '"';
    EXPECT_EQ(b.Bool, c.value) << '"' << c.text << '"';
    EXPECT_EQ(b.MarshalText(), c.written) << '"' << c.text << '"';
  }
}

// As an element a flag reads its own text, nested elements left out; as an attribute, the value.
TEST(BoolWrapperTest, ElementAndAttributeForms) {
  AutoTypeData element;
  ASSERT_TRUE(ReadFragment(element, "<AutoType><Enabled>tr<x>ignored</x>ue</Enabled></AutoType>"));
  EXPECT_TRUE(element.Enabled.Bool);
  NullableBoolWrapper null{true, true};
  ASSERT_TRUE(ReadFragment(null, "<EnableAutoType>NULL</EnableAutoType>"));
  EXPECT_FALSE(null.Valid);
  BinaryReference attribute;
  ASSERT_TRUE(ReadFragment(attribute, "<Binary><Value Ref='7'/></Binary>"));
  EXPECT_EQ(attribute.Value.ID, 7);
}

}  // namespace
}  // namespace kdbx::wrappers
