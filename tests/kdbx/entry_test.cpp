// Entries: value lookups, cloning with history, and the constructor.
#include "kdbx/entry.h"

#include <gtest/gtest.h>

#include "fragment.h"
#include "kdbx/time_data.h"
#include "kdbx/wrappers/time.h"

namespace kdbx {

using base::ToSecure;

namespace {

ValueData Value(std::string key, std::string content) { return {std::move(key), {ToSecure(content), {false}}}; }

TEST(EntryTest, LookupsFindTheFirstExactKeyInTheEntryOnly) {
  Entry e;
  e.Values = {Value("Title", "first"), Value("Empty", ""), Value("Title", "second"), Value(" Password", "spaced")};
  Entry old;
  old.Values = {Value("Password", "from history")};
  e.Histories.emplace_back().Entries = {old};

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
  e.Histories.emplace_back().Entries = {NewEntry(), NewEntry()};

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

// Times of one element that read alike share one value; each still reads as its own text says,
// a field given twice takes its later text, and a text that fails still fails.
TEST(EntryTest, TimesThatReadAlikeShareOneValue) {
  TimeData t;
  ASSERT_TRUE(ReadFragment(t, "<Times><CreationTime>2023-05-01T10:00:00Z</CreationTime>"
                              "<LastModificationTime>2023-05-01T10:00:00Z</LastModificationTime>"
                              "<LastAccessTime>2023-05-01T10:00:0&#48;Z</LastAccessTime>"
                              "<ExpiryTime>AF2A1w4AAAA=</ExpiryTime><UsageCount>2</UsageCount>"
                              "<LocationChanged>2024-01-02T03:04:05Z</LocationChanged>"
                              "<CreationTime>2022-12-31T23:59:59Z</CreationTime></Times>"));
  auto text = [](const TimeRef& v) { return v ? v->String() : "none"; };
  EXPECT_EQ(text(t.LastModificationTime), "Formatted: true, Time: 2023-05-01 10:00:00 +0000 UTC");
  EXPECT_EQ(t.LastAccessTime, t.LastModificationTime);  // the same text once its reference is resolved
  EXPECT_EQ(text(t.CreationTime), "Formatted: true, Time: 2022-12-31 23:59:59 +0000 UTC");
  EXPECT_EQ(text(t.LocationChanged), "Formatted: true, Time: 2024-01-02 03:04:05 +0000 UTC");
  ASSERT_TRUE(t.ExpiryTime);
  EXPECT_FALSE(t.ExpiryTime->Formatted);
  EXPECT_EQ(t.UsageCount, 2);

  TimeData bad;
  auto st = ReadFragment(bad, "<Times><CreationTime>AF2A1w4AAAA=</CreationTime>"
                              "<ExpiryTime>not a time</ExpiryTime></Times>");
  EXPECT_FALSE(st);
}

}  // namespace
}  // namespace kdbx
