// Entries: value lookups, cloning with history, and the constructor.
#include "kdbx/entry.h"

#include <gtest/gtest.h>

#include "fragment.h"

namespace kdbx {
namespace {

ValueData Value(std::string key, std::string content) { return {std::move(key), {ToSecure(content), {false}}}; }

TEST(EntryTest, LookupsFindTheFirstExactKeyInTheEntryOnly) {
  Entry e;
  e.Values = {Value("Title", "first"), Value("Empty", ""), Value("Title", "second"), Value(" Password", "spaced")};
  Entry old;
  old.Values = {Value("Password", "from history")};
  e.Histories.push_back({{old}});

  EXPECT_EQ(e.GetTitle(), "first");
  EXPECT_EQ(e.GetIndex("Title"), 0);
  EXPECT_EQ(e.Get("title"), nullptr);
  EXPECT_EQ(e.GetIndex("title"), -1);
  EXPECT_EQ(e.GetContent("Empty"), "");
  EXPECT_EQ(e.GetIndex("Empty"), 1);
  EXPECT_EQ(e.GetContent("Missing"), "");
  EXPECT_EQ(e.GetIndex("Missing"), -1);
  EXPECT_EQ(e.GetPassword(), "");  // neither " Password" nor the history's password
  EXPECT_EQ(e.GetPasswordIndex(), -1);
  ASSERT_NE(e.Get("Title"), nullptr);
  e.Get("Title")->Value.Content = ToSecure("edited");
  EXPECT_EQ(e.GetTitle(), "edited");
}

TEST(EntryTest, ProtectedValuesReadAsStored) {
  Entry e;
  ASSERT_TRUE(
      ReadFragment(e, R"(<Entry><String><Key>Password</Key><Value Protected="True">AAEC</Value></String></Entry>)"));
  EXPECT_EQ(e.GetPassword(), "AAEC");
  EXPECT_EQ(e.GetPasswordIndex(), 0);
  EXPECT_TRUE(e.Values[0].Value.Protected.Bool);
}

TEST(EntryTest, CloneGivesEveryHistoryEntryItsOwnIdentifier) {
  Entry e = NewEntry();
  e.Values = {Value("Title", "t")};
  e.Binaries = {{"a.txt", {1}}};
  e.CustomData = {{"Item", "k", "v"}};
  e.Histories.push_back({{NewEntry(), NewEntry()}});

  Entry c = e.Clone();
  std::vector<UUID> ids = {e.UUID, e.Histories[0].Entries[0].UUID, e.Histories[0].Entries[1].UUID,
                           c.UUID, c.Histories[0].Entries[0].UUID, c.Histories[0].Entries[1].UUID};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    for (std::size_t j = i + 1; j < ids.size(); ++j) EXPECT_FALSE(ids[i].Compare(ids[j])) << i << " and " << j;
  }
  EXPECT_EQ(c.Times.CreationTime, e.Times.CreationTime);
  EXPECT_EQ(c.Binaries[0].Name, "a.txt");
  EXPECT_EQ(c.CustomData[0].Value, "v");

  c.Values[0].Value.Content = ToSecure("changed");
  c.Binaries[0].Name = "b.txt";
  EXPECT_EQ(e.GetTitle(), "t");
  EXPECT_EQ(e.Binaries[0].Name, "a.txt");
}

TEST(EntryTest, NewEntrySharesOneTimeValue) {
  std::vector<int> calls;
  Entry e = NewEntry({[&](Entry&) { calls.push_back(1); }, [&](Entry&) { calls.push_back(2); }});
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
  EXPECT_FALSE(e.UUID.Compare(UUID{}));
  ASSERT_TRUE(e.Times.CreationTime);
  EXPECT_EQ(e.Times.LastModificationTime, e.Times.CreationTime);
  EXPECT_EQ(e.Times.LastAccessTime, e.Times.CreationTime);
  EXPECT_EQ(e.Times.LocationChanged, e.Times.CreationTime);
  EXPECT_FALSE(e.Times.ExpiryTime);
  EXPECT_FALSE(e.Times.Expires.Bool);
  EXPECT_EQ(e.Times.UsageCount, 0);
  EXPECT_TRUE(e.Values.empty());
  EXPECT_FALSE(e.AutoType.Enabled.Bool);
  EXPECT_TRUE(e.AutoType.Associations.empty());
}

}  // namespace
}  // namespace kdbx
