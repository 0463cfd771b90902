// The group reader (child order, its lookup of nested elements), cloning and the constructor.
#include "kdbx/group.h"

#include <gtest/gtest.h>

#include "fragment.h"
#include "kdbx/wrappers/time.h"

namespace kdbx {

using base::ToSecure;

namespace {

using K = ChildKind;

std::string EntryXml(const std::string& title) {
  return "<Entry><String><Key>Title</Key><Value>" + title + "</Value></String></Entry>";
}
std::string GroupXml(const std::string& name) { return "<Group><Name>" + name + "</Name></Group>"; }

TEST(GroupReaderTest, RecordsTheOrderOfEntriesAndSubgroups) {
  const struct {
    std::string children;
    uint8_t groupChildOrder;
    std::vector<ChildKind> childOrder;
    std::vector<std::string> titles;
    std::vector<std::string> subgroups;
  } cases[] = {
      {"<UUID>AAAAAAAAAAAAAAAAAAAAAA==</UUID><Name>g</Name>" + EntryXml("e1") + EntryXml("e2") + GroupXml("s1"),
       1,
       {K::Entry, K::Entry, K::Group},
       {"e1", "e2"},
       {"s1"}},
      {GroupXml("s1") + EntryXml("e1") + GroupXml("s2"), 2, {K::Group, K::Entry, K::Group}, {"e1"}, {"s1", "s2"}},
      {"<Name>empty</Name><Notes>n</Notes>", 0, {}, {}, {}},
      // Interleaved, as some writers store them.
      {EntryXml("e1") + GroupXml("s1") + EntryXml("e2") + GroupXml("s2"),
       1,
       {K::Entry, K::Group, K::Entry, K::Group},
       {"e1", "e2"},
       {"s1", "s2"}},
      // An entry inside an element the group does not know belongs to no group.
      {"<Wrapper>" + EntryXml("wrapped") + "</Wrapper>" + GroupXml("s1"), 2, {K::Group}, {}, {"s1"}},
  };
  for (const auto& c : cases) {
    Group g;
    ASSERT_TRUE(ReadFragment(g, "<Group>" + c.children + "</Group>")) << c.children;
    EXPECT_EQ(g.groupChildOrder, c.groupChildOrder) << c.children;
    EXPECT_EQ(g.childOrder, c.childOrder) << c.children;
    std::vector<std::string> titles, subgroups;
    for (const auto& e : g.Entries) titles.emplace_back(e.GetTitle());
    for (const auto& s : g.Groups) subgroups.push_back(s.Name);
    EXPECT_EQ(titles, c.titles) << c.children;
    EXPECT_EQ(subgroups, c.subgroups) << c.children;
  }
}

TEST(GroupReaderTest, NestedGroupsKeepTheirOwnOrder) {
  Group g;
  ASSERT_TRUE(ReadFragment(g, "<Group><Name>top</Name><Group><Name>mid</Name>" + GroupXml("leaf") + EntryXml("m1") +
                                  "</Group>" + EntryXml("t1") + "</Group>"));
  EXPECT_EQ(g.groupChildOrder, 2);
  EXPECT_EQ(g.childOrder, (std::vector<ChildKind>{K::Group, K::Entry}));
  ASSERT_EQ(g.Groups.size(), 1u);
  const Group& mid = g.Groups[0];
  EXPECT_EQ(mid.Name, "mid");
  EXPECT_EQ(mid.groupChildOrder, 2);
  EXPECT_EQ(mid.childOrder, (std::vector<ChildKind>{K::Group, K::Entry}));
  ASSERT_EQ(mid.Groups.size(), 1u);
  EXPECT_EQ(mid.Groups[0].Name, "leaf");
  EXPECT_EQ(mid.Groups[0].groupChildOrder, 0);
}

// Entries interleaved with subgroups and with history lists of their own, at several depths: each
// list keeps its entries in order and in room of their number (or close to it, for a list handed
// over whole), and a failing entry is not kept.
TEST(GroupReaderTest, EntryListsKeepTheirOrderInRoomOfTheirSize) {
  auto with_history = [](const std::string& title, int n) {
    std::string h;
    for (int i = 0; i < n; ++i) h += EntryXml(title + "-old" + std::to_string(i));
    return "<Entry><String><Key>Title</Key><Value>" + title + "</Value></String><History>" + h + "</History></Entry>";
  };
  std::string xml = "<Group><Name>top</Name>";
  for (int i = 0; i < 70; ++i) {
    xml += with_history("t" + std::to_string(i), i % 6);
    if (i == 20) xml += "<Group><Name>sub</Name>" + EntryXml("s0") + with_history("s1", 3) + EntryXml("s2") + "</Group>";
  }
  xml += "</Group>";
  Group g;
  ASSERT_TRUE(ReadFragment(g, xml));
  ASSERT_EQ(g.Entries.size(), 70u);
  EXPECT_EQ(g.Entries.capacity(), 70u);
  for (int i = 0; i < 70; ++i) {
    const Entry& e = g.Entries[i];
    EXPECT_EQ(e.GetTitle(), "t" + std::to_string(i));
    const std::size_t olds = static_cast<std::size_t>(i % 6);
    ASSERT_EQ(e.Histories.size(), 1u);
    ASSERT_EQ(e.Histories[0].Entries.size(), olds);
    EXPECT_LE(e.Histories[0].Entries.capacity(), olds + olds / 16);
    for (std::size_t k = 0; k < olds; ++k) {
      EXPECT_EQ(e.Histories[0].Entries[k].GetTitle(), "t" + std::to_string(i) + "-old" + std::to_string(k));
    }
  }
  ASSERT_EQ(g.Groups.size(), 1u);
  ASSERT_EQ(g.Groups[0].Entries.size(), 3u);
  EXPECT_EQ(g.Groups[0].Entries[1].GetTitle(), "s1");
  EXPECT_EQ(g.Groups[0].Entries[2].GetTitle(), "s2");
  EXPECT_EQ(g.Groups[0].Entries[1].Histories[0].Entries.size(), 3u);
  // A failing entry ends the group; those before it stay, and the next group reads afresh.
  Group bad;
  EXPECT_FALSE(ReadFragment(bad, "<Group>" + EntryXml("a") + EntryXml("b") + "<Entry><UUID>!</UUID></Entry></Group>"));
  ASSERT_EQ(bad.Entries.size(), 2u);
  EXPECT_EQ(bad.Entries[1].GetTitle(), "b");
  Group next;
  ASSERT_TRUE(ReadFragment(next, "<Group>" + EntryXml("c") + "</Group>"));
  ASSERT_EQ(next.Entries.size(), 1u);
  EXPECT_EQ(next.Entries[0].GetTitle(), "c");
  // Nested deeper than any list before, so that an entry's history adds a level while the entry
  // is being read, and that entry then fails (an address sanitizer saw the outer list's buffer
  // moved under it).
  for (int depth : {128, 256, 512}) {
    std::string deep;
    for (int i = 0; i < depth; ++i) deep += "<Group>";
    deep += "<Entry><History>" + EntryXml("old") + "</History><UUID>!</UUID></Entry>";
    for (int i = 0; i < depth; ++i) deep += "</Group>";
    Group g;
    EXPECT_FALSE(ReadFragment(g, deep)) << depth;
  }
}

TEST(GroupReaderTest, ChildrenInAnUnusualOrderReadTheSame) {
  const std::string usual =
      "<Group><UUID>AQEBAQEBAQEBAQEBAQEBAQ==</UUID><Name>n</Name><IconID>48</IconID>"
      "<Times><UsageCount>4</UsageCount></Times><EnableSearching>false</EnableSearching>" +
      EntryXml("e") + GroupXml("s") + "</Group>";
  const std::string unusual = "<Group>" + GroupXml("s") + "<EnableSearching>false</EnableSearching>" + EntryXml("e") +
                              "<Times><UsageCount>4</UsageCount></Times><IconID>48</IconID><Name>n</Name>"
                              "<UUID>AQEBAQEBAQEBAQEBAQEBAQ==</UUID></Group>";
  Group a, b;
  ASSERT_TRUE(ReadFragment(a, usual));
  ASSERT_TRUE(ReadFragment(b, unusual));
  for (const Group* g : {&a, &b}) {
    EXPECT_EQ(g->UUID.MarshalText(), "AQEBAQEBAQEBAQEBAQEBAQ==");
    EXPECT_EQ(g->Name, "n");
    EXPECT_EQ(g->IconID, 48);
    EXPECT_EQ(g->Times.UsageCount, 4);
    EXPECT_TRUE(g->EnableSearching.Valid);
    EXPECT_FALSE(g->EnableSearching.Bool);
    ASSERT_EQ(g->Entries.size(), 1u);
    ASSERT_EQ(g->Groups.size(), 1u);
  }
  EXPECT_EQ(a.groupChildOrder, 1);
  EXPECT_EQ(b.groupChildOrder, 2);
}

TEST(GroupReaderTest, UnknownChildrenAreSkippedWhole) {
  Group g;
  ASSERT_TRUE(ReadFragment(g, R"(<Group Name="attributes are not read">
      <Name>outer</Name>
      <Tags>a;b</Tags>
      <CustomData><Item><Key>k</Key><Value>v</Value></Item></CustomData>
      text of the group
      <Extension><Deeper><Name>inner</Name></Deeper><IconID>7</IconID></Extension>
      <Previous><Name>skipped? no</Name></Previous>
      <Name>last</Name>
    </Group>)"));
  EXPECT_EQ(g.Name, "last");
  EXPECT_EQ(g.IconID, 0);
  EXPECT_TRUE(g.Entries.empty());
  EXPECT_EQ(g.Notes, "");

  Group only_inner;
  ASSERT_TRUE(ReadFragment(only_inner, "<Group><Name>outer</Name><Foo><Name>Evil</Name>" + EntryXml("hidden") +
                                           "</Foo></Group>"));
  EXPECT_EQ(only_inner.Name, "outer");
  EXPECT_TRUE(only_inner.Entries.empty());
}

TEST(GroupReaderTest, NullableFlagsStartNull) {
  Group absent, null, set;
  ASSERT_TRUE(ReadFragment(absent, "<Group/>"));
  ASSERT_TRUE(ReadFragment(null, "<Group><EnableAutoType>null</EnableAutoType></Group>"));
  ASSERT_TRUE(ReadFragment(set, "<Group><EnableAutoType>True</EnableAutoType><IsExpanded>1</IsExpanded></Group>"));
  EXPECT_FALSE(absent.EnableAutoType.Valid);
  EXPECT_FALSE(absent.EnableSearching.Valid);
  EXPECT_FALSE(null.EnableAutoType.Valid);
  EXPECT_TRUE(set.EnableAutoType.Valid);
  EXPECT_TRUE(set.EnableAutoType.Bool);
  EXPECT_TRUE(set.IsExpanded.Bool);
}

TEST(GroupReaderTest, AFailingChildEndsTheReadingAndIsNotAppended) {
  const struct {
    std::string xml;
    std::string error;
    std::size_t entries;
    std::size_t groups;
    uint8_t order;
  } cases[] = {
      {"<Group>" + EntryXml("ok") + "<Entry><UUID>AAAA</UUID></Entry>" + GroupXml("never") + "</Group>",
       "quarnel: length of decoded UUID was not 16", 1, 0, 1},
      {"<Group><Group><Group><Times><CreationTime>bad!</CreationTime></Times></Group></Group></Group>",
       "illegal base64 data at input byte 3", 0, 0, 2},
      // Unknown children are skipped, but must still be well formed.
      {"<Group><Unknown><IconID>x</Unknown></Group>", "xml: Start-end tags mismatch at byte 25", 0, 0, 0},
  };
  for (const auto& c : cases) {
    Group g;
    auto s = ReadFragment(g, c.xml);
    ASSERT_FALSE(s) << c.xml;
    EXPECT_EQ(s.error().message(), c.error);
    EXPECT_EQ(g.Entries.size(), c.entries);
    EXPECT_EQ(g.Groups.size(), c.groups);
    EXPECT_EQ(g.groupChildOrder, c.order);
  }
}

TEST(GroupTest, CloneGivesFreshIdentifiersAllTheWayDown) {
  Group g;
  ASSERT_TRUE(ReadFragment(g, "<Group><Name>top</Name>" + GroupXml("s1") + EntryXml("e1") + "</Group>"));
  g.Groups[0].Entries.push_back(NewEntry());
  g.Times = NewTimeData();

  Group c = g.Clone();
  EXPECT_FALSE(c.UUID.Compare(g.UUID));
  EXPECT_FALSE(c.Entries[0].UUID.Compare(g.Entries[0].UUID));
  EXPECT_FALSE(c.Groups[0].UUID.Compare(g.Groups[0].UUID));
  EXPECT_FALSE(c.Groups[0].Entries[0].UUID.Compare(g.Groups[0].Entries[0].UUID));
  EXPECT_EQ(c.Name, "top");
  EXPECT_EQ(c.groupChildOrder, 2);
  EXPECT_EQ(c.childOrder, g.childOrder);
  EXPECT_EQ(c.Times.CreationTime, g.Times.CreationTime);  // time values are shared, not copied

  c.Entries[0].Values[0].Value.Content = ToSecure("changed");
  c.Groups[0].Name = "renamed";
  EXPECT_EQ(g.Entries[0].GetTitle(), "e1");
  EXPECT_EQ(g.Groups[0].Name, "s1");
}

TEST(GroupTest, NewGroupDefaults) {
  std::vector<int> calls;
  Group g = NewGroup({[&](Group& x) {
                        calls.push_back(1);
                        EXPECT_TRUE(x.EnableAutoType.Valid);  // options run after the defaults
                      },
                      [&](Group&) { calls.push_back(2); }});
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
  EXPECT_FALSE(g.UUID.Compare(UUID{}));
  EXPECT_FALSE(g.UUID.Compare(NewGroup().UUID));
  EXPECT_TRUE(g.EnableAutoType.Valid && g.EnableAutoType.Bool);
  EXPECT_TRUE(g.EnableSearching.Valid && g.EnableSearching.Bool);
  EXPECT_FALSE(g.IsExpanded.Bool);
  EXPECT_EQ(g.groupChildOrder, 0);
  EXPECT_TRUE(g.CustomIconUUID.Compare(UUID{}));
  ASSERT_TRUE(g.Times.CreationTime);
  EXPECT_EQ(g.Times.LastModificationTime, g.Times.CreationTime);
  EXPECT_EQ(g.Times.LastAccessTime, g.Times.CreationTime);
  EXPECT_EQ(g.Times.LocationChanged, g.Times.CreationTime);
  EXPECT_FALSE(g.Times.ExpiryTime);
  EXPECT_TRUE(g.Times.CreationTime->Formatted);
}

}  // namespace
}  // namespace kdbx
