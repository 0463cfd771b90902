// Boolean and nullable boolean text forms, as text, element and attribute.
#include "kdbx/wrappers/bool.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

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

TEST(BoolWrapperTest, ElementAndAttributeForms) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string("<E Protected='yes'>tr<x>ignored</x>ue</E>"));
  pugi::xml_node e = doc.child("E");

  BoolWrapper element, attribute;
  element.UnmarshalXML(e);  // the element's own text "true", the nested element's text left out
  attribute.UnmarshalXMLAttr(e.attribute("Protected"));
  EXPECT_TRUE(element.Bool);
  EXPECT_TRUE(attribute.Bool);

  pugi::xml_document out;
  pugi::xml_node root = out.append_child("R");
  NullableBoolWrapper{}.MarshalXML(root, "EnableAutoType");
  BoolWrapper{false}.MarshalXMLAttr(root, "Protected");
  EXPECT_STREQ(root.child_value("EnableAutoType"), "null");
  EXPECT_STREQ(root.attribute("Protected").value(), "False");
}

}  // namespace
}  // namespace kdbx::wrappers
