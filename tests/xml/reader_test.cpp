// The token reader on malformed input, in the spirit of a conforming parser's own parse tests:
// every prefix of a real document, constructs cut short, misnesting, bad references, bad UTF-8,
// duplicate attributes and internal subsets each fail cleanly; the leniencies kept still read;
// and stray "&" cost linear time.
#include "xml/reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>

namespace xml {
namespace {

// Reads the whole document element, all text decoded into text.
Status ReadAll(std::string_view doc, std::string* text = nullptr) {
  XmlReader r(doc);
  if (auto s = r.Begin(); !s) return s;
  std::string all;
  XmlReader::Token t;
  while (r.Depth() > 0) {
    if (auto s = r.Next(t); !s) return s;
    if (t == XmlReader::Token::Text || t == XmlReader::Token::CData) r.AppendToken(t, all);
  }
  if (text != nullptr) *text = all;
  return {};
}

const std::string kDocument =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<!-- written by hand -->\n<!DOCTYPE KeePassFile SYSTEM \"kdbx.dtd\">\n<?keep this?>\n"
    "<KeePassFile>\n\t<Meta><Generator>g &amp; &#x20AC;&#65;</Generator><Color/></Meta>\n"
    "\t<Root><Group a='1' b=\"x&lt;y\"><Name><![CDATA[<raw>]]>\xC3\xA9</Name><!-- c --><?pi x?>"
    "<Entry><String><Key>Password</Key><Value Protected=\"True\">AAAA</Value></String></Entry>"
    "</Group></Root>\r\n</KeePassFile>";

TEST(XmlReaderTest, TheWholeDocumentReadsAndEveryPrefixOfItFails) {
  std::string text;
  ASSERT_TRUE(ReadAll(kDocument, &text));
  EXPECT_NE(text.find("g & \xE2\x82\xAC" "A"), std::string::npos);
  for (std::size_t n = 0; n < kDocument.size(); ++n) {
    auto s = ReadAll(std::string_view(kDocument).substr(0, n));
    ASSERT_FALSE(s) << "prefix of " << n << " bytes read";
    EXPECT_TRUE(s.error().IsCorrupt() || s.error().message() == "EOF") << s.error().message();
  }
}

// Released bytes are overwritten here with markup of another document: nothing read afterwards may
// come from them. Every token and name read the same, deep nesting and long runs included, short
// texts read where they stand too, and the end of the document is still checked against the names
// of elements opened long before.
TEST(XmlReaderTest, WhatIsReleasedIsNeverReadAgain) {
  std::string doc = "<KeePassFile><Root>";
  for (int g = 0; g < 40; ++g) {
    doc += "<Group" + std::to_string(g) + " n='" + std::to_string(g) + "'>";
    for (int e = 0; e < 2000; ++e) {
      doc += "<Entry><Title>entry " + std::to_string(e) + (e % 3 ? "" : " &amp; more") + "</Title><N/></Entry>";
    }
  }
  for (int g = 39; g >= 0; --g) doc += "</Group" + std::to_string(g) + ">";
  doc += "</Root></KeePassFile>";
  auto tokens = [](std::string& text, bool release, std::size_t* released) {
    XmlReader r(text);
    if (release) {
      r.ReleaseAsRead([&](std::size_t n) {
        for (std::size_t i = *released; i < n; ++i) text[i] = "<X>&#"[i % 5];
        *released = std::max(*released, n);
      });
    }
    std::string out;
    EXPECT_TRUE(r.Begin());
    XmlReader::Token t;
    while (r.Depth() > 0) {
      auto s = r.Next(t);
      if (!s) return "error: " + s.error().message();
      if (t == XmlReader::Token::Start && r.Name() == "Title") {
        std::string_view title;
        if (auto st = r.ReadShortText(title); !st) return "error: " + st.error().message();
        out += "<Title>" + std::string(title) + ">";
      } else if (t == XmlReader::Token::Start) {
        out += "<" + std::string(r.Name());
        for (const auto& a : r.Attributes()) out += " " + std::string(a.name) + "=" + std::string(a.raw);
      } else if (t == XmlReader::Token::End) {
        out += ">";
      } else {
        r.AppendToken(t, out);
      }
    }
    return out;
  };
  std::string plain = doc, overwritten = doc;
  std::size_t released = 0;
  EXPECT_EQ(tokens(overwritten, true, &released), tokens(plain, false, nullptr));
  EXPECT_GT(released, doc.size() / 2);
  // A misnested end after a release is still found.
  std::string bad = doc;
  bad.replace(bad.rfind("</Group0>"), 9, "</Group9>");
  released = 0;
  EXPECT_EQ(tokens(bad, true, &released).substr(0, 6), "error:");
}

TEST(XmlReaderTest, MalformedDocumentsFailWithTheirFault) {
  const struct {
    const char* name;
    std::string doc;
    const char* error;  // the start of the message
  } cases[] = {
      // Constructs cut short.
      {"start tag", "<a><b", "xml: Error parsing start element tag"},
      {"attribute value", "<a b='1>", "xml: Error parsing element attribute"},
      {"attribute without value", "<a b>", "xml: Error parsing element attribute"},
      {"end tag", "<a></a", "xml: Error parsing end element tag"},
      {"comment", "<a><!-- x", "xml: Error parsing comment"},
      {"CDATA", "<a><![CDATA[x]]", "xml: Error parsing CDATA section"},
      {"instruction", "<a><?pi x", "xml: Error parsing processing instruction"},
      {"declaration", "<?xml version='1.0'", "xml: Error parsing document declaration"},
      {"document type", "<!DOCTYPE a", "xml: Error parsing document type declaration"},
      {"element content", "<a>text", "xml: Start-end tags mismatch"},
      // Misnesting and stray markup.
      {"crossed", "<a><b></a></b>", "xml: Start-end tags mismatch"},
      {"end tag first", "</a>", "xml: Unrecognized tag"},
      {"end of a longer name", "<a><b></bc></a>", "xml: Start-end tags mismatch"},
      {"self-closing end", "<a></a/>", "xml: Error parsing end element tag"},
      {"space after slash", "<a/ >", "xml: Error parsing start element tag"},
      {"attributes run together", "<a b='1'c='2'/>", "xml: Error parsing element attribute"},
      {"text before the element", "x<a/>", "xml: Text before the document element"},
      {"CDATA before the element", "<![CDATA[x]]><a/>", "xml: Unrecognized tag"},
      {"declaration not first", " <?xml version='1.0'?><a/>", "xml: Error parsing processing instruction"},
      {"instruction named xml", "<a><?XmL x?></a>", "xml: Error parsing processing instruction"},
      {"declaration without version", "<?xml encoding='UTF-8'?><a/>", "xml: Error parsing document declaration"},
      {"declaration out of order", "<?xml version='1.0' standalone='yes' encoding='UTF-8'?><a/>",
       "xml: Error parsing document declaration"},
      {"two document types", "<!DOCTYPE a><!DOCTYPE a><a/>", "xml: Unrecognized tag"},
      {"double hyphen in a comment", "<a><!-- x -- y --></a>", "xml: Error parsing comment"},
      {"comment ending in a hyphen", "<a><!-- x ---></a>", "xml: Error parsing comment"},
      {"less-than in an attribute", "<a b='<'/>", "xml: Error parsing element attribute"},
      {"CDATA end in text", "<a>x]]>y</a>", "xml: \"]]>\" in character data"},
      {"bad name start", "<1a/>", "xml: Unrecognized tag"},
      // Bad references.
      {"surrogate", "<a>&#xD800;</a>", "xml: Invalid character reference"},
      {"surrogate pair", "<a>&#xD83D;&#xDE00;</a>", "xml: Invalid character reference"},
      {"zero", "<a>&#0;</a>", "xml: Invalid character reference"},
      {"control", "<a>&#1;</a>", "xml: Invalid character reference"},
      {"U+FFFE", "<a>&#xFFFE;</a>", "xml: Invalid character reference"},
      {"beyond U+10FFFF", "<a>&#x110000;</a>", "xml: Invalid character reference"},
      {"huge", "<a>&#99999999999999999999;</a>", "xml: Invalid character reference"},
      {"no digits", "<a>&#;</a>", "xml: Invalid character reference"},
      {"no hexadecimal digits", "<a>&#x;</a>", "xml: Invalid character reference"},
      {"bad digit", "<a>&#xZZ;</a>", "xml: Invalid character reference"},
      {"no semicolon", "<a>&#65 </a>", "xml: Invalid character reference"},
      {"in an attribute", "<a b='&#xD800;'/>", "xml: Invalid character reference"},
      {"in a skipped element", "<a><b><c>&#0;</c></b></a>", "xml: Invalid character reference"},
      // Bad UTF-8 and characters XML does not allow, anywhere in the document element.
      {"lone continuation byte", "<a>\x80</a>", "xml: Invalid character at byte 3"},
      {"overlong slash", "<a>\xC0\xAF</a>", "xml: Invalid character at byte 3"},
      {"overlong three bytes", "<a>\xE0\x80\xAF</a>", "xml: Invalid character at byte 3"},
      {"encoded surrogate", "<a>\xED\xA0\x80</a>", "xml: Invalid character at byte 3"},
      {"beyond U+10FFFF", "<a>\xF4\x90\x80\x80</a>", "xml: Invalid character at byte 3"},
      {"cut sequence", "<a>\xE2\x82</a>", "xml: Invalid character at byte 3"},
      {"byte FF", "<a>\xFF</a>", "xml: Invalid character at byte 3"},
      {"U+FFFF", "<a>\xEF\xBF\xBF</a>", "xml: Invalid character at byte 3"},
      {"control character", "<a>x\x01</a>", "xml: Invalid character at byte 4"},
      {"NUL", std::string("<a>\0</a>", 8), "xml: Invalid character at byte 3"},
      {"in an attribute", "<a b='\xC3'/>", "xml: Invalid character at byte 6"},
      {"in a comment", "<a><!--\x01--></a>", "xml: Invalid character at byte 7"},
      {"in a name", "<a\xC3\xA9\xFF/>", "xml: Invalid character at byte 4"},
      {"no-break space in a name", "<a\xC2\xA0/>", "xml: Invalid element name"},
      {"name starting with a combining mark", "<\xCC\x81/>", "xml: Invalid element name"},
      {"before the element", "\x01<a/>", "xml: Invalid character at byte 0"},
      // Duplicate attributes, also in a tag of many.
      {"duplicate", "<a Protected='True' Protected='False'/>", "xml: Duplicate attribute"},
      {"duplicate among many", "<a a0='' a1='' a2='' a3='' a4='' a5='' a6='' a7='' a8='' a9='' a3=''/>",
       "xml: Duplicate attribute"},
      // Internal subsets, whatever they hold.
      {"internal subset", "<!DOCTYPE a []><a/>", "xml: a document type declaration with an internal subset"},
      {"entity", "<!DOCTYPE a [<!ENTITY pw \"x\">]><a>&pw;</a>",
       "xml: a document type declaration with an internal subset"},
      {"comment hiding a bracket", "<!DOCTYPE a [ <!-- ] --> ]><a/>",
       "xml: a document type declaration with an internal subset"},
      {"after an external identifier", "<!DOCTYPE a SYSTEM 'x' [ ]><a/>",
       "xml: a document type declaration with an internal subset"},
      {"public identifier without system literal", "<!DOCTYPE a PUBLIC 'p'><a/>",
       "xml: Error parsing document type declaration"},
  };
  for (const auto& c : cases) {
    auto s = ReadAll(c.doc);
    ASSERT_FALSE(s) << c.name;
    EXPECT_TRUE(s.error().message().starts_with(c.error)) << c.name << ": " << s.error().message();
    EXPECT_TRUE(s.error().IsCorrupt()) << c.name;
  }
}

TEST(XmlReaderTest, WhatReadersAgreeOnAndTheLeniencyKeptRead) {
  const struct {
    const char* name;
    std::string doc;
    const char* text;
  } cases[] = {
      {"leading zeros", "<a>&#00000000065;&#x00000041;</a>", "AA"},
      {"the largest character", "<a>&#x10FFFF;</a>", "\xF4\x8F\xBF\xBF"},
      {"bare ampersands and an undefined entity, as written", "<a>a & b&c &pw; &amp</a>", "a & b&c &pw; &amp"},
      {"illegal bytes after the document element", "<a>x</a>\x01\xFF<b>", "x"},
      {"junk and a second element after it", "<a>x</a>junk<a>y</a>", "x"},
      {"document type with a public identifier", "<!DOCTYPE a PUBLIC 'p' 's'><a>x</a>", "x"},
      {"names of other scripts", "<\xC3\xA9l\xC3\xA9ment\xC2\xB7x>x</\xC3\xA9l\xC3\xA9ment\xC2\xB7x>", "x"},
      {"CDATA holding markup", "<a><![CDATA[<b>&amp;]]]></a>", "<b>&amp;]"},
      {"greater-than and brackets in text", "<a>]>]] >]]</a>", "]>]] >]]"},
      {"line ends", "<a>1\r\n2\r3\n</a>", "1\n2\n3\n"},
  };
  for (const auto& c : cases) {
    std::string text;
    auto s = ReadAll(c.doc, &text);
    ASSERT_TRUE(s) << c.name << ": " << s.error().message();
    EXPECT_EQ(text, c.text) << c.name;
  }
}

TEST(XmlReaderTest, AttributeValuesReadTheirWhiteSpaceAsSpaces) {
  std::string out;
  AppendAttributeValue("a\tb\nc\r\nd&#10;e&amp;", out);
  EXPECT_EQ(out, "a b c d\ne&");
}

// 8 MiB of "&" that starts no reference, in text and in an attribute value, and of "&x" that
// never ends in ";": each scan after an "&" stops at the next byte that is no name byte.
TEST(XmlReaderTest, StrayAmpersandsCostLinearTime) {
  const std::size_t n = std::size_t{8} << 20;
  const std::string runs[] = {std::string(n, '&'), [&] {
                                std::string s;
                                s.reserve(n);
                                while (s.size() < n) s += "&x";
                                return s;
                              }()};
  for (const std::string& run : runs) {
    // Processor time, not wall time: other processes on a loaded machine do not count.
    const std::clock_t start = std::clock();
    std::string text;
    ASSERT_TRUE(ReadAll("<a>" + run + "</a>", &text));
    EXPECT_EQ(text.size(), run.size());
    ASSERT_TRUE(ReadAll("<a b='" + run + "'/>"));
    const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    // Quadratic time took minutes; a sanitized build is several times slower than a plain one.
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(seconds, 30.0);
#else
    EXPECT_LT(seconds, 1.0);
#endif
  }
}

}  // namespace
}  // namespace xml
