// Reading whole documents: meta data, root, skipped elements, malformed XML, and new documents.
#include "kdbx/content.h"

#include <gtest/gtest.h>

#include "kdbx/wrappers/time.h"

namespace kdbx {

using base::AsBytes;

namespace {

// Hands back the status unasserted, so the same helper serves documents that must read and
// documents that must fail.
Status Read(DBContent& content, std::string_view xml) { return ReadDocument(content, AsBytes(xml)); }

// Unknown elements here (Newer, Future, Unknown, Extension) hold children with known names, so a
// reader that matched names at any depth would pick up wrong values. CustomIcons and
// DeletedObjects appear twice to show that repeated wrappers add to one list. In the raw string,
// "&#74;" and "&#13;" stay as references for the reader to meet.
constexpr std::string_view kDocument = R"(<?xml version="1.0" encoding="utf-8" standalone="yes"?>
<!-- written by a test -->
<KeePassFile>
  <Meta>
    <Generator>KeePassXC</Generator>
    <SettingsChanged>2021-01-01T00:00:00Z</SettingsChanged>
    <DatabaseName>Home</DatabaseName>
    <MaintenanceHistoryDays> 365 </MaintenanceHistoryDays>
    <MasterKeyChangeRec>-1</MasterKeyChangeRec>
    <MemoryProtection><ProtectPassword>True</ProtectPassword><Newer><ProtectTitle>True</ProtectTitle></Newer></MemoryProtection>
    <CustomIcons><Icon><UUID>AQEBAQEBAQEBAQEBAQEBAQ==</UUID><Data>iVBO</Data><Later/></Icon></CustomIcons>
    <Future><Generator>not this one</Generator></Future>
    <CustomIcons><Icon><Data>second</Data></Icon></CustomIcons>
    <RecycleBinEnabled>true</RecycleBinEnabled>
    <HistoryMaxItems></HistoryMaxItems>
    <Binaries>
      <Binary ID="0" Compressed="True">H4sIAAAAAAAA/8tIzcnJBwCGphA2BQAAAA==</Binary>
      <Binary ID="1">QU&#74;D&#13;
</Binary>
      <Binary ID="2" Compressed="False"/>
    </Binaries>
    <CustomData><Item><Key>k</Key><Value>v</Value><Extra>x</Extra></Item></CustomData>
  </Meta>
  <Root>
    <Group>
      <Name>Root</Name>
      <Entry><String><Key>Title</Key><Value>one</Value></String></Entry>
      <Group><Name>Sub</Name></Group>
    </Group>
    <DeletedObjects>
      <DeletedObject><UUID>AgICAgICAgICAgICAgICAg==</UUID><DeletionTime>AF2A1w4AAAA=</DeletionTime><More/></DeletedObject>
    </DeletedObjects>
    <DeletedObjects><DeletedObject><UUID>AwMDAwMDAwMDAwMDAwMDAw==</UUID></DeletedObject></DeletedObjects>
    <Unknown><Group><Name>never read</Name></Group></Unknown>
  </Root>
  <Extension><Root/></Extension>
</KeePassFile>)";

TEST(ReadDocumentTest, ReadsMetaAndRoot) {
  DBContent c;
  auto s = Read(c, kDocument);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(c.XMLName, "KeePassFile");
  ASSERT_TRUE(c.Meta);
  const MetaData& m = *c.Meta;
  EXPECT_EQ(m.Generator, "KeePassXC");
  ASSERT_TRUE(m.SettingsChanged);
  // The time was given as ISO text, not as Base64; Formatted records which of the two forms was
  // read.
  EXPECT_TRUE(m.SettingsChanged->Formatted);
  EXPECT_FALSE(m.DatabaseNameChanged);
  EXPECT_EQ(m.DatabaseName, "Home");
  // White space around an integer is ignored: the document has " 365 ". Text values such as names
  // keep theirs.
  EXPECT_EQ(m.MaintenanceHistoryDays, 365);
  EXPECT_EQ(m.MasterKeyChangeRec, -1);
  // An empty integer element is no error and leaves 0, while text that is no number fails the
  // whole read.
  EXPECT_EQ(m.HistoryMaxItems, 0);
  EXPECT_TRUE(m.MemoryProtection.ProtectPassword.Bool);
  EXPECT_FALSE(m.MemoryProtection.ProtectTitle.Bool);  // inside an unknown element: skipped whole
  ASSERT_EQ(m.CustomIcons.size(), 2u);                 // two wrappers, one list
  EXPECT_EQ(m.CustomIcons[0].UUID.MarshalText(), "AQEBAQEBAQEBAQEBAQEBAQ==");
  EXPECT_EQ(m.CustomIcons[0].Data, "iVBO");
  EXPECT_EQ(m.CustomIcons[1].Data, "second");
  EXPECT_TRUE(m.RecycleBinEnabled.Bool);
  EXPECT_TRUE(m.RecycleBinUUID.Compare(UUID{}));  // absent: all zero
  ASSERT_EQ(m.CustomData.size(), 1u);
  EXPECT_EQ(m.CustomData[0].Value, "v");

  ASSERT_EQ(m.Binaries.items.size(), 3u);
  const Binary& gz = m.Binaries.items[0];
  EXPECT_TRUE(gz.Compressed.Bool);
  EXPECT_FALSE(gz.isKDBX4);
  // Compressed content is stored as Base64 over gzip, and GetContentBytes undoes both layers.
  // Content itself keeps the stored text, as the next item shows.
  EXPECT_EQ(AsText(gz.GetContentBytes().value()), "hello");
  // The inner XML byte for byte: references and line ends as they stand in the file.
  EXPECT_EQ(AsText(m.Binaries.items[1].Content), "QU&#74;D&#13;\n");
  EXPECT_EQ(m.Binaries.items[1].ID, 1);
  EXPECT_FALSE(m.Binaries.items[1].Compressed.Bool);
  EXPECT_TRUE(m.Binaries.items[2].Content.empty());

  ASSERT_TRUE(c.Root);
  ASSERT_EQ(c.Root->Groups.size(), 1u);
  const Group& root = c.Root->Groups[0];
  EXPECT_EQ(root.Name, "Root");
  EXPECT_EQ(root.Entries.at(0).GetTitle(), "one");
  EXPECT_EQ(root.Groups.at(0).Name, "Sub");
  // The group's Entry stands before its nested Group in the document, and this is the value that
  // order yields.
  EXPECT_EQ(root.groupChildOrder, 1);
  ASSERT_EQ(c.Root->DeletedObjects.size(), 2u);
  EXPECT_EQ(c.Root->DeletedObjects[0].XMLName, "DeletedObject");
  ASSERT_TRUE(c.Root->DeletedObjects[0].DeletionTime);
  // Counted from 1 January of year 1, 737790 days of 86400 seconds make 63745056000, which is
  // 2021-01-01, the same instant SettingsChanged gives as text.
  EXPECT_EQ(c.Root->DeletedObjects[0].DeletionTime->Time.Seconds, 63745056000);
  EXPECT_EQ(c.Root->DeletedObjects[1].UUID.MarshalText(), "AwMDAwMDAwMDAwMDAwMDAw==");
  // The inner header is not part of the XML, so reading a document alone leaves it unset.
  EXPECT_FALSE(c.InnerHeader);
}

TEST(ReadDocumentTest, MissingPartsStayAbsent) {
  const struct {
    const char* xml;
    bool meta;
    bool root;
  } cases[] = {
      {"<KeePassFile/>", false, false},
      {"<KeePassFile><Meta/></KeePassFile>", true, false},
      {"<KeePassFile><Root/></KeePassFile>", false, true},
      {"<KeePassFile><Other><Meta/></Other></KeePassFile>", false, false},
  };
  // The last case puts Meta inside an unknown element, where it does not count: Meta and Root are
  // recognised as direct children of the document element. An empty Root still counts as present,
  // with no groups.
  for (const auto& c : cases) {
    DBContent content;
    ASSERT_TRUE(Read(content, c.xml)) << c.xml;
    EXPECT_EQ(content.Meta.has_value(), c.meta) << c.xml;
    EXPECT_EQ(content.Root.has_value(), c.root) << c.xml;
    // Root is an optional, and looking into an absent one is undefined behaviour, so the groups
    // are checked just where Root was read.
    if (content.Root) {
      EXPECT_TRUE(content.Root->Groups.empty());
    }
  }
}

// kdbxweb writes <MasterKeyChanged/> in every new file; every KeePass reader takes an empty time
// as an absent one. Text that is no time still fails.
TEST(ReadDocumentTest, AnEmptyTimeIsAbsent) {
  // Both spellings of an empty element are covered, the self-closing tag and the open and close
  // pair. SettingsChanged first gets a valid time, so its null result shows that the empty one
  // clears what was read before, not merely that it is skipped.
  DBContent c;
  ASSERT_TRUE(Read(c, "<KeePassFile><Meta><SettingsChanged>AF2A1w4AAAA=</SettingsChanged><MasterKeyChanged/>"
                      "<SettingsChanged></SettingsChanged></Meta><Root><Group><Times><CreationTime/>"
                      "<LastAccessTime>AF2A1w4AAAA=</LastAccessTime></Times></Group></Root></KeePassFile>"));
  EXPECT_EQ(c.Meta->MasterKeyChanged, nullptr);
  EXPECT_EQ(c.Meta->SettingsChanged, nullptr);  // the later, empty occurrence wins
  EXPECT_EQ(c.Root->Groups[0].Times.CreationTime, nullptr);
  // The empty CreationTime must not disturb its neighbour: the time that follows it is still read.
  ASSERT_NE(c.Root->Groups[0].Times.LastAccessTime, nullptr);
  DBContent bad;
  auto s = Read(bad, "<KeePassFile><Meta><MasterKeyChanged>yesterday</MasterKeyChanged></Meta></KeePassFile>");
  ASSERT_FALSE(s);
  // "yesterday" has nine characters, all in the Base64 alphabet. "yest" and "erda" are whole
  // groups, and the lone "y" left at index 8 is the fault.
  EXPECT_EQ(s.error().message(), "illegal base64 data at input byte 8");
}

TEST(ReadDocumentTest, RepeatedMetaReadsIntoTheSameRecord) {
  DBContent c;
  ASSERT_TRUE(Read(c,
                   "<KeePassFile><Meta><Generator>a</Generator><CustomIcons><Icon/></CustomIcons></Meta>"
                   "<Meta><DatabaseName>d</DatabaseName><CustomIcons><Icon/></CustomIcons></Meta>"
                   "<Meta><RecycleBinUUID></RecycleBinUUID></Meta></KeePassFile>"));
  // A later Meta adds to the record and does not replace it: Generator survives from the first
  // element, DatabaseName comes from the second, and the icons of both end up in one list.
  EXPECT_EQ(c.Meta->Generator, "a");
  EXPECT_EQ(c.Meta->DatabaseName, "d");
  EXPECT_EQ(c.Meta->CustomIcons.size(), 2u);
  // An empty identifier element differs from an absent one, which stays all zero. Code that tests
  // for zero to find out whether a recycle bin is set will therefore see this one as set.
  EXPECT_FALSE(c.Meta->RecycleBinUUID.Compare(UUID{}));  // empty: a fresh identifier
}

TEST(ReadDocumentTest, MalformedDocumentsFail) {
  // Positions in the messages are byte offsets of the faulty construct. "<KeePassFile>" takes 13
  // bytes, so an unclosed comment right after it is at 13; "<Meta>" adds 6, which puts the CDATA
  // section and the wrong end tags at 19. The end tags of a longer and a shorter name are there
  // because a comparison of just the common prefix would accept them.
  const struct {
    const char* name;
    std::string xml;
    std::string error;  // the whole message, or its start when it ends in "*"
  } cases[] = {
      {"no input", "", "EOF"},
      {"only white space", " \n\t", "EOF"},
      {"no element", "<?xml version=\"1.0\"?><!-- nothing -->", "EOF"},
      {"text only", "just text", "EOF"},
      {"another root", "<Database><Meta/></Database>", "expected element type <KeePassFile> but have <Database>"},
      {"unclosed", "<KeePassFile><Meta>", "xml: *"},
      {"mismatched", "<KeePassFile><Meta></Root></KeePassFile>", "xml: Start-end tags mismatch at byte *"},
      {"cut inside a tag", "<KeePassFile><Me", "xml: *"},
      {"bad attribute", "<KeePassFile><Meta a=1/></KeePassFile>", "xml: *"},
      {"attributes run together", "<KeePassFile><Meta a='1'b='2'/></KeePassFile>", "xml: *"},
      {"unclosed CDATA", "<KeePassFile><Meta><![CDATA[x</Meta></KeePassFile>", "xml: Error parsing CDATA section at byte 19"},
      {"unclosed comment", "<KeePassFile><!-- x</KeePassFile>", "xml: Error parsing comment at byte 13"},
      {"end tag of a longer name", "<KeePassFile><Meta></MetaData></KeePassFile>", "xml: Start-end tags mismatch at byte 19"},
      {"end tag of a shorter name", "<KeePassFile><Meta></Met></KeePassFile>", "xml: Start-end tags mismatch at byte 19"},
      {"version 1.1", "<?xml version=\"1.1\"?><KeePassFile/>",
       "xml: unsupported version \"1.1\"; only version 1.0 is supported"},
      {"latin-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><KeePassFile/>",
       "xml: encoding \"ISO-8859-1\" declared; only UTF-8 is supported"},
      {"bad field",
       "<KeePassFile><Root><Group><Entry><Times><CreationTime>x</CreationTime></Times></Entry></Group></Root></KeePassFile>",
       "illegal base64 data at input byte 0"},
      {"bad integer", "<KeePassFile><Meta><HistoryMaxSize>6 MiB</HistoryMaxSize></Meta></KeePassFile>",
       "parsing \"6 MiB\" as an integer: invalid syntax"},
  };
  for (const auto& c : cases) {
    DBContent content;
    auto s = Read(content, c.xml);
    ASSERT_FALSE(s) << c.name;
    // The star is cut off and the rest compared as a prefix, for messages whose ending is left to
    // the XML parser. Rows without a star must match to the last character.
    if (c.error.ends_with('*')) {
      EXPECT_TRUE(s.error().message().starts_with(c.error.substr(0, c.error.size() - 1)))
          << c.name << ": " << s.error().message();
    } else {
      EXPECT_EQ(s.error().message(), c.error) << c.name;
    }
  }
}

// Records are built and freed recursively: a document nested without bound must be refused
// before any record is made, not crash the reader.
TEST(ReadDocumentTest, NestingIsBounded) {
  // Opens all groups before closing any, so the depth grows with the count: 200 groups put the
  // innermost Name at level 202, with Root as level 1.
  auto nested = [](int groups) {
    std::string xml = "<KeePassFile><Root>";
    for (int i = 0; i < groups; ++i) xml += "<Group><Name>g</Name>";
    for (int i = 0; i < groups; ++i) xml += "</Group>";
    return xml + "</Root></KeePassFile>";
  };
  DBContent ok;
  ASSERT_TRUE(Read(ok, nested(200)));
  ASSERT_TRUE(ok.Root);
  DBContent deep;
  auto s = Read(deep, nested(100000));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "xml: elements nested deeper than 1000 levels");
  // Root was opened long before the limit was reached, yet no record exists: the depth check
  // covers the document before records are built from it.
  EXPECT_FALSE(deep.Root);
}

// The limit counts elements below the document element; text inside the deepest one is fine.
TEST(ReadDocumentTest, NestingAtTheLimitReadsAndOneLevelMoreFails) {
  // With below_document 1000, Root is level 1, the 998 groups are levels 2 to 999 and Name is
  // level 1000. The argument must be at least 2, or the unsigned subtraction wraps round to a huge
  // group count.
  auto nested = [](std::size_t below_document) {
    // Root, then groups, then a Name at the given depth.
    const std::size_t groups = below_document - 2;
    std::string xml = "<KeePassFile><Root>";
    for (std::size_t i = 0; i < groups; ++i) xml += "<Group>";
    xml += "<Name>deepest</Name>";
    for (std::size_t i = 0; i < groups; ++i) xml += "</Group>";
    return xml + "</Root></KeePassFile>";
  };
  DBContent at_limit;
  auto s = Read(at_limit, nested(1000));
  ASSERT_TRUE(s) << s.error().message();
  const Group* g = &at_limit.Root->Groups.at(0);
  // The first at(0) above already gives the outermost of the 998 groups, so 997 more steps reach
  // the innermost one, which holds the Name.
  for (int i = 0; i < 997; ++i) g = &g->Groups.at(0);
  EXPECT_EQ(g->Name, "deepest");
  // The second tail puts another element after Root has closed, to show that going back up and
  // reading on does not lose the depth error.
  for (const char* tail : {"", "<Name>after</Name>"}) {
    DBContent past;
    std::string xml = nested(1001);
    // Inserts the tail just before the closing tag of the document element, so it is still inside
    // the document.
    xml.insert(xml.size() - std::string_view("</KeePassFile>").size(), tail);
    s = Read(past, xml);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "xml: elements nested deeper than 1000 levels");
    EXPECT_FALSE(past.Root);
  }
}

// Values are read from the document's own bytes, which stay as they were.
TEST(ReadDocumentTest, ValuesKeepTheirExactTextAndTheInputIsLeftAlone) {
  const std::string xml = "<KeePassFile><Root><Group><Name>   </Name><Entry>"
                          "<String><Key>Password</Key><Value>  \t </Value></String>"
                          "<String><Key>Notes</Key><Value>a &amp; <![CDATA[<b>]]> <!-- c --> <i>x</i> z\r\n</Value></String>"
                          "<String><Key>URL</Key><Value>\n<![CDATA[ ]]>\n</Value></String>"
                          "</Entry></Group></Root></KeePassFile>";
  const std::string copy = xml;
  DBContent c;
  auto s = ReadDocument(c, AsBytes(xml));
  ASSERT_TRUE(s) << s.error().message();
  // Compares against a copy taken before the read, since resolving references or line ends in
  // place would change the caller's buffer.
  EXPECT_EQ(xml, copy);
  const Group& g = c.Root->Groups.at(0);
  // A value of nothing but spaces is kept. Dropping such text as layout would change names and
  // passwords.
  EXPECT_EQ(g.Name, "   ");
  const Entry& e = g.Entries.at(0);
  EXPECT_EQ(e.GetPassword(), "  \t ");
  // The reference becomes "&" and the CDATA text joins as it is, while the comment and the <i>
  // element vanish along with the "x" inside. The single spaces around them remain, which makes
  // three before "z", and "\r\n" is normalised to "\n". Binary content, by contrast, keeps its raw
  // XML.
  EXPECT_EQ(e.GetContent("Notes"), "a & <b>   z\n");
  // White space inside CDATA and the line breaks around it are joined in order, none of them
  // trimmed.
  EXPECT_EQ(e.GetContent("URL"), "\n \n");
}

TEST(ReadDocumentTest, WhatFollowsTheDocumentElementIsNotExamined) {
  // The document element carries a namespace prefix and its children do not. It is accepted by its
  // local name, KeePassFile, so the prefix does not matter.
  const std::string doc =
      "<?xml version='1.0' encoding='UTF-8'?><k:KeePassFile xmlns:k='urn:k'><Meta>"
      "<Generator>g</Generator></Meta></k:KeePassFile>";
  const struct {
    const char* name;
    std::string tail;
  } cases[] = {
      {"nothing", ""},
      {"block cipher padding", std::string(12, '\x0c')},
      {"zero bytes", std::string(16, '\0')},
      {"an unclosed element", "<Root><Group>"},
      {"an unclosed comment", "<!-- "},
      {"a stray end tag", "</Meta>"},
  };
  // Decrypted data may carry bytes after the closing tag, for example twelve bytes of 0x0c as
  // block padding, so reading ends with the document element. Root stays absent even where the
  // tail opens one.
  for (const auto& c : cases) {
    DBContent content;
    auto s = Read(content, doc + c.tail);
    ASSERT_TRUE(s) << c.name << ": " << s.error().message();
    EXPECT_EQ(content.Meta->Generator, "g") << c.name;
    EXPECT_FALSE(content.Root) << c.name;
  }
}

TEST(NewContentTest, ASampleDocumentWithFreshIdentifiersAndSharedTimes) {
  auto a = NewContent();
  int calls = 0;
  // The option changes nothing in the content, it just counts its calls, so both documents must
  // pass the same checks below.
  auto b = NewContent({[&](DBContent& c) {
    ++calls;
    EXPECT_TRUE(c.Root.has_value());  // options see the finished defaults
  }});
  EXPECT_EQ(calls, 1);
  // The loop borrows raw pointers; a and b keep ownership and outlive it.
  for (const auto* c : {a.get(), b.get()}) {
    EXPECT_TRUE(c->RawData.empty());
    EXPECT_FALSE(c->InnerHeader);
    ASSERT_TRUE(c->Meta);
    const MetaData& m = *c->Meta;
    ASSERT_TRUE(m.SettingsChanged);
    // Compares the pointers: both fields refer to one time object, so a change made through one
    // shows in the other. Code that needs to move a single date must give that field a new object.
    EXPECT_EQ(m.MasterKeyChanged, m.SettingsChanged);
    EXPECT_TRUE(m.SettingsChanged->Formatted);
    EXPECT_EQ(m.MasterKeyChangeRec, -1);
    EXPECT_EQ(m.MasterKeyChangeForce, -1);
    EXPECT_EQ(m.MaintenanceHistoryDays, 365);
    EXPECT_EQ(m.HistoryMaxItems, 10);
    // 6 MiB, as 6 * 1024 * 1024 bytes.
    EXPECT_EQ(m.HistoryMaxSize, 6291456);
    EXPECT_EQ(m.Generator, "");
    EXPECT_FALSE(m.MemoryProtection.ProtectPassword.Bool);
    // The recycle bin identifier is left at all zero, unlike those of the group and the entry,
    // which are generated.
    EXPECT_TRUE(m.RecycleBinUUID.Compare(UUID{}));
    EXPECT_FALSE(m.DatabaseNameChanged);
    ASSERT_TRUE(c->Root);
    ASSERT_EQ(c->Root->Groups.size(), 1u);
    const Group& g = c->Root->Groups[0];
    EXPECT_EQ(g.Name, "NewDatabase");
    ASSERT_EQ(g.Entries.size(), 1u);
    EXPECT_EQ(g.Entries[0].GetTitle(), "Sample Entry");
    EXPECT_FALSE(g.Entries[0].Values[0].Value.Protected.Bool);
    EXPECT_TRUE(g.Groups.empty());
    EXPECT_TRUE(c->Root->DeletedObjects.empty());
  }
  // Identifiers must differ between two new documents and also between the group and the entry of
  // one document, so they cannot be constants or one value made per call and used twice.
  EXPECT_FALSE(a->Root->Groups[0].UUID.Compare(b->Root->Groups[0].UUID));
  EXPECT_FALSE(a->Root->Groups[0].Entries[0].UUID.Compare(b->Root->Groups[0].Entries[0].UUID));
  EXPECT_FALSE(a->Root->Groups[0].UUID.Compare(a->Root->Groups[0].Entries[0].UUID));
}

}  // namespace
}  // namespace kdbx
