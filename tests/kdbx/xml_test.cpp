// The record mapping: text and integer fields, lists, repeats, skipped children and names.
#include "xml/reader.h"

#include <gtest/gtest.h>

#include "fragment.h"
#include "kdbx/entry.h"
#include "kdbx/wrappers/time.h"

namespace kdbx {

using base::ErrorKind;

namespace {

// Character data is gathered from the element itself and joined across whatever interrupts it:
// "be", "fore" and "after" become one text although a nested element and a comment lie between
// them. Line ends become "\n" even inside CDATA, where references are left as written. White space
// is not trimmed here, unlike in integer fields.
TEST(XmlMappingTest, TextIsTheElementsOwnCharacterData) {
  const struct {
    const char* inner;
    const char* want;
  } cases[] = {
      {"plain", "plain"},
      {"  spaced\t\n ", "  spaced\t\n "},
      {" ", " "},
      {"a &amp; b &lt;&gt; &quot;&apos;", "a & b <> \"'"},
      {"&#65;&#x42;&#x20AC;", "AB\xE2\x82\xAC"},
      {"<![CDATA[<raw> & ]]>tail", "<raw> & tail"},
      {"be<Nested>hidden</Nested>fore<!-- note -->after", "beforeafter"},
      {"line\r\nend", "line\nend"},
      {"", ""},
      // White space alone, however it is split up, is the value.
      {"\t", "\t"},
      {" <!-- c --> ", "  "},
      {" <![CDATA[]]> ", "  "},
      {"<Nested/> ", " "},
      {" <?pi x?>\r", " \n"},
      {"&#32;&#x9; ", " \t "},
      {"<![CDATA[a\r\nb&amp;]]>", "a\nb&amp;"},
      {"&unknown; & &amp x", "&unknown; & &amp x"},  // no references: kept as written, as our files always read
      {"x&#00000000065;y&#x0000041;", "xAyA"},  // leading zeros are no limit
  };
  for (const auto& c : cases) {
    AutoTypeAssociation a;
    ASSERT_TRUE(ReadFragment(a, std::string("<Association><Window>") + c.inner + "</Window></Association>")) << c.inner;
    EXPECT_EQ(a.Window, c.want) << c.inner;
  }
  // Both fields start filled, to tell an empty element, which clears its field, from an absent
  // one, which does not touch it.
  AutoTypeAssociation self_closing{"was", "set"};
  ASSERT_TRUE(ReadFragment(self_closing, "<Association><Window/></Association>"));
  EXPECT_EQ(self_closing.Window, "");
  EXPECT_EQ(self_closing.KeystrokeSequence, "set");  // absent elements leave fields alone
}

// Runs of text are searched for the next tag in blocks of sixteen bytes, then byte by byte, then
// by memchr: every length around those edges, with the tag at each place, ends where it should.
TEST(XmlMappingTest, TextRunsOfEveryLengthEndAtTheirTag) {
  // A length of 100 is six blocks of sixteen and four bytes over, so the range covers exact
  // multiples, their neighbours and runs shorter than one block.
  for (std::size_t n = 0; n <= 100; ++n) {
    std::string text;
    // The letters repeat after 26, not after 16, so taking a wrong block of sixteen would give a
    // different text and not pass unseen.
    for (std::size_t i = 0; i < n; ++i) text += static_cast<char>('a' + i % 26);
    AutoTypeAssociation a;
    // The second run is one byte longer than the first and starts at another place in the
    // document, so each pass tries two lengths and two positions.
    ASSERT_TRUE(ReadFragment(a, "<Association><Window>" + text + "</Window><KeystrokeSequence>" + text +
                                    "x</KeystrokeSequence></Association>"))
        << n;
    EXPECT_EQ(a.Window, text) << n;
    EXPECT_EQ(a.KeystrokeSequence, text + "x") << n;
  }
}

// The same search notes whether a reference or a carriage return lies before the tag, and text
// without one is used as it stands: one at every place of every run length, into text, a wiping
// buffer and a number, is still decoded.
TEST(XmlMappingTest, ReferencesAndCarriageReturnsAnywhereInARunAreDecoded) {
  const struct {
    const char* written;
    const char* read;
  } specials[] = {{"&amp;", "&"}, {"\r\n", "\n"}, {"\r", "\n"}};
  for (const auto& sp : specials) {
    for (std::size_t n = 0; n <= 70; ++n) {
      // Includes at == n, where the special stands directly before the closing tag, and for n = 0
      // it is the whole text. That makes 71 * 72 / 2 = 2556 placements for each special.
      for (std::size_t at = 0; at <= n; ++at) {
        std::string filler;
        for (std::size_t i = 0; i < n; ++i) filler += static_cast<char>('a' + i % 26);
        const std::string written = filler.substr(0, at) + sp.written + filler.substr(at);
        const std::string want = filler.substr(0, at) + sp.read + filler.substr(at);
        AutoTypeAssociation a;
        ASSERT_TRUE(ReadFragment(a, "<Association><Window>" + written + "</Window></Association>"));
        // Stops at the first mismatch; carrying on could print thousands of failures with the same
        // cause.
        ASSERT_EQ(a.Window, want) << n << " " << at;
        V v;
        ASSERT_TRUE(ReadFragment(v, "<Value>" + written + "</Value>"));
        ASSERT_EQ(AsText(v.Content), want) << n << " " << at;
      }
      AutoTypeData t;
      // &#55; is the digit 7. The n spaces are split around it, the odd one going behind: n = 5
      // gives two before and three after. The number reads as 7 only if the reference is decoded
      // and the spaces are trimmed.
      const std::string digit = std::string(n / 2, ' ') + "&#55;" + std::string(n - n / 2, ' ');
      ASSERT_TRUE(ReadFragment(t, "<AutoType><DataTransferObfuscation>" + digit + "</DataTransferObfuscation></AutoType>"));
      ASSERT_EQ(t.DataTransferObfuscation, 7) << n;
    }
  }
}

// An empty element reads as 0, but one that holds just white space is an error, because nothing is
// left after trimming. Text that is no number is told apart from a number that does not fit:
// 9223372036854775808 is one above the largest value, while the same digits with a minus sign
// still fit.
TEST(XmlMappingTest, IntegersTrimWhiteSpaceAndNameTheTextWhenTheyFail) {
  const struct {
    const char* text;
    int64_t want;
    const char* error;  // nullptr: reads
  } cases[] = {
      {"42", 42, nullptr},
      {"", 0, nullptr},
      {" 42\n", 42, nullptr},
      {"\xC2\xA0"
       "42\xE2\x80\x83",
       42, nullptr},  // no-break space and em space
      {"+7", 7, nullptr},
      {"-7", -7, nullptr},
      {"007", 7, nullptr},
      {"9223372036854775807", INT64_MAX, nullptr},
      {"-9223372036854775808", INT64_MIN, nullptr},
      {"  ", 0, "parsing \"\" as an integer: invalid syntax"},
      {"abc", 0, "parsing \"abc\" as an integer: invalid syntax"},
      {"4 2", 0, "parsing \"4 2\" as an integer: invalid syntax"},
      {"0x10", 0, "parsing \"0x10\" as an integer: invalid syntax"},
      {"+-1", 0, "parsing \"+-1\" as an integer: invalid syntax"},
      {"-", 0, "parsing \"-\" as an integer: invalid syntax"},
      {"1.5", 0, "parsing \"1.5\" as an integer: invalid syntax"},
      {"9223372036854775808", 0, "parsing \"9223372036854775808\" as an integer: value out of range"},
      {"-99999999999999999999", 0, "parsing \"-99999999999999999999\" as an integer: value out of range"},
  };
  for (const auto& c : cases) {
    Entry e;
    auto s = ReadFragment(e, std::string("<Entry><IconID>") + c.text + "</IconID></Entry>");
    if (c.error == nullptr) {
      ASSERT_TRUE(s) << c.text << ": " << s.error().message();
      EXPECT_EQ(e.IconID, c.want) << c.text;
    } else {
      ASSERT_FALSE(s) << c.text;
      // The message quotes the text after trimming, so two spaces are reported as "".
      EXPECT_EQ(s.error(), base::Error(ErrorKind::Number, c.error));
    }
  }
}

// One record mixes the cases that affect each other: repeated lists, repeated single fields,
// repeated nested records and unknown elements that contain known names.
TEST(XmlMappingTest, ListsKeepOrderRepeatsAreReadAgainUnknownChildrenAreSkippedWhole) {
  Entry e;
  ASSERT_TRUE(ReadFragment(e, R"(<Entry>
      <String><Key>Title</Key><Value>first</Value></String>
      <Unknown><String><Key>Hidden</Key><Value>x</Value></String><IconID>9</IconID></Unknown>
      <IconID>1</IconID>
      <String><Key>Password</Key><Value Protected="True">c2VjcmV0</Value></String>
      <IconID>2</IconID>
      <Times><CreationTime>AAAAAAAAAAA=</CreationTime><UsageCount>3</UsageCount></Times>
      <Times><CreationTime>AF2A1w4AAAA=</CreationTime></Times>
      <CustomData><Item><Key>a</Key><Value>1</Value></Item><Other/><Item><Key>b</Key></Item></CustomData>
      <CustomData><Item><Key>c</Key></Item></CustomData>
      <AutoType><Association><Window>w1</Window></Association><Association><Window>w2</Window></Association></AutoType>
      <kp:Tags xmlns:kp="urn:x">tagged</kp:Tags>
    </Entry>)"));
  // Two and not three: the String inside Unknown belongs to a skipped element and must not reach
  // the entry. The IconID of 9 in there is left out in the same way.
  ASSERT_EQ(e.Values.size(), 2u);
  EXPECT_EQ(e.Values[0].Key, "Title");
  EXPECT_EQ(e.Values[1].Key, "Password");
  EXPECT_TRUE(e.Values[1].Value.Protected.Bool);
  EXPECT_EQ(AsText(e.Values[1].Value.Content), "c2VjcmV0");  // still the stored form
  EXPECT_EQ(e.IconID, 2);                                    // the last occurrence wins
  ASSERT_TRUE(e.Times.CreationTime);
  // The first Times gave 0 here and the second replaced it, while UsageCount, which only the first
  // one has, is kept.
  EXPECT_EQ(e.Times.CreationTime->Time.Seconds, 63745056000);
  EXPECT_EQ(e.Times.UsageCount, 3);  // the second Times read into the same record
  // A time without an element stays absent, which differs from a time of 0 seconds such as the
  // first CreationTime.
  EXPECT_FALSE(e.Times.LastAccessTime);
  // Both CustomData elements add to one list, two items and then one, and the unknown Other
  // between the items does not end it.
  ASSERT_EQ(e.CustomData.size(), 3u);
  EXPECT_EQ(e.CustomData[0].Key, "a");
  EXPECT_EQ(e.CustomData[0].Value, "1");
  EXPECT_EQ(e.CustomData[0].XMLName, "Item");
  // This item has no Value element; a missing child does not keep it out of the list.
  EXPECT_EQ(e.CustomData[1].Key, "b");
  EXPECT_EQ(e.CustomData[2].Key, "c");
  ASSERT_EQ(e.AutoType.Associations.size(), 2u);
  EXPECT_EQ(e.AutoType.Associations[1].Window, "w2");
  EXPECT_EQ(e.Tags, "tagged");  // namespace prefixes play no part
}

// An error from a nested record comes up unchanged, however deep it arose, with no element path
// added. A caller therefore cannot tell from the message which field failed: the LastAccessTime of
// a history entry reads like any other bad Base64.
TEST(XmlMappingTest, AFailingFieldEndsTheRecord) {
  const struct {
    const char* xml;
    const char* error;
  } cases[] = {
      {"<Entry><UUID>AAAA</UUID></Entry>", "quarnel: length of decoded UUID was not 16"},
      {"<Entry><UUID>A*</UUID></Entry>", "illegal base64 data at input byte 1"},
      {"<Entry><Times><ExpiryTime>AAAA</ExpiryTime></Times></Entry>", "unexpected EOF"},
      {"<Entry><Times><ExpiryTime> </ExpiryTime></Times></Entry>", "illegal base64 data at input byte 0"},
      {"<Entry><History><Entry><Times><LastAccessTime>x</LastAccessTime></Times></Entry></History></Entry>",
       "illegal base64 data at input byte 0"},
      {"<Entry><AutoType><DataTransferObfuscation>one</DataTransferObfuscation></AutoType></Entry>",
       "parsing \"one\" as an integer: invalid syntax"},
      {"<Entry><Binary><Value Ref='x'/></Binary></Entry>", "parsing \"x\" as an integer: invalid syntax"},
  };
  for (const auto& c : cases) {
    Entry e;
    // Times are not trimmed as integers are, so a single space in ExpiryTime is a Base64 error at
    // byte 0.
    auto s = ReadFragment(e, c.xml);
    ASSERT_FALSE(s) << c.xml;
    EXPECT_EQ(s.error().message(), c.error) << c.xml;
  }
}

TEST(XmlMappingTest, AttributesAndCharacterData) {
  Entry e;
  ASSERT_TRUE(ReadFragment(e, R"(<Entry>
      <String><Key>A</Key><Value Protected="False" Other="1">clear</Value></String>
      <String><Key>B</Key><Value>  <![CDATA[x]]></Value></String>
      <Binary><Key>file.txt</Key><Value Ref=" 3 "/></Binary>
      <Binary><Key>empty-ref.txt</Key><Value Ref=""/></Binary>
    </Entry>)"));
  ASSERT_EQ(e.Values.size(), 2u);
  // The attribute's text decides, not its presence: "False" leaves the flag off. The unknown
  // attribute Other is passed over without an error.
  EXPECT_FALSE(e.Values[0].Value.Protected.Bool);
  // The two spaces before the CDATA section are part of the value and are joined to its content.
  EXPECT_EQ(AsText(e.Values[1].Value.Content), "  x");
  ASSERT_EQ(e.Binaries.size(), 2u);
  // The Key child of a Binary is stored in the field called Name, unlike that of a String.
  EXPECT_EQ(e.Binaries[0].Name, "file.txt");
  // Attribute numbers follow the same rules as element numbers: white space around them is
  // trimmed, and an empty text is 0. An ID of 0 can therefore come from an empty Ref.
  EXPECT_EQ(e.Binaries[0].Value.ID, 3);
  EXPECT_EQ(e.Binaries[1].Value.ID, 0);
}

TEST(XmlMappingTest, ElementNameFieldsCheckTheName) {
  CustomData item;
  // Here the root element's name is checked against the one the record expects, so a well-formed
  // child does not help when the name is wrong.
  auto s = ReadFragment(item, "<Thing><Key>k</Key></Thing>");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "expected element type <Item> but have <Thing>");
  // The prefix takes no part in the comparison, and the stored name is the local part alone. The
  // item refused above is used again, so a failed read must not stop a later one.
  ASSERT_TRUE(ReadFragment(item, "<x:Item xmlns:x='urn:x'><Key>k</Key></x:Item>"));
  EXPECT_EQ(item.XMLName, "Item");
}

}  // namespace
}  // namespace kdbx
