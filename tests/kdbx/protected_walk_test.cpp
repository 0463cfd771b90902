// The unlock and lock walks over groups, entries and history: the keystream must meet the
// protected values in the order the document holds them.
#include <gtest/gtest.h>

#include <functional>

#include "kdbx/crypto.h"
#include "kdbx/crypto/stream_support.h"
#include "kdbx/group.h"

namespace kdbx {

using base::ToSecure;

namespace {

using testing::StreamWriter;
using K = ChildKind;

// A protected value as a reader finds it: stored text from the writer, which enciphers in the
// order these helpers are called. The key names the clear text the unlock must produce.
ValueData P(StreamWriter& w, std::string clear) {
  ValueData v;
  v.Key = clear;
  v.Value.Content = ToSecure(w.Store(clear));
  v.Value.Protected.Bool = true;
  return v;
}
ValueData Plain(std::string text) {
  ValueData v;
  v.Key = "plain";
  v.Value.Content = ToSecure(text);
  return v;
}
Entry E(std::vector<ValueData> values, std::vector<History> histories = {}) {
  Entry e;
  e.Values = std::move(values);
  e.Histories = std::move(histories);
  return e;
}
History H(std::vector<Entry> entries) {
  History h;
  h.Entries = std::move(entries);
  return h;
}
Group G(uint8_t groupChildOrder, std::vector<K> childOrder, std::vector<Entry> entries,
        std::vector<Group> groups = {}) {
  Group g;
  g.groupChildOrder = groupChildOrder;
  g.childOrder = std::move(childOrder);
  g.Entries = std::move(entries);
  g.Groups = std::move(groups);
  return g;
}

// Every protected value must hold the clear text its key names, every plain value its text, and
// every group must be left without order information.
void ExpectEntryClear(const Entry& e, const std::string& where) {
  for (const ValueData& v : e.Values) {
    if (v.Value.Protected.Bool) {
      EXPECT_EQ(AsText(v.Value.Content), v.Key) << where;
    } else {
      EXPECT_EQ(AsText(v.Value.Content), "left alone") << where;
    }
  }
  for (const History& h : e.Histories)
    for (const Entry& he : h.Entries) ExpectEntryClear(he, where + "/history");
}
void ExpectGroupClear(const Group& g, const std::string& where = "root") {
  EXPECT_EQ(g.groupChildOrder, 0) << where;
  EXPECT_TRUE(g.childOrder.empty()) << where;
  for (std::size_t i = 0; i < g.Entries.size(); ++i) ExpectEntryClear(g.Entries[i], where + "/e" + std::to_string(i));
  for (std::size_t i = 0; i < g.Groups.size(); ++i) ExpectGroupClear(g.Groups[i], where + "/g" + std::to_string(i));
}

// Each builder makes its values in document order, so the writer's keystream runs as a file's
// would. Values of 40 and 30 bytes and longer ones make the keystream cross its 64-byte blocks.
struct Shape {
  const char* name;
  std::function<std::vector<Group>(StreamWriter&)> build;
};

const Shape kShapes[] = {
    {"entry values, then each history entry, then the next entry",
     [](StreamWriter& w) {
       Entry a = E({P(w, std::string(40, 'a')), Plain("left alone"), P(w, std::string(30, 'b'))});
       Entry h1 = E({P(w, "first history password")});
       Entry h2 = E({P(w, "second history password"), P(w, "second history notes")});
       Entry h3 = E({P(w, "second history item")});
       a.Histories = {H({h1, h2}), H({h3})};
       Entry b = E({P(w, "next entry")});
       return std::vector<Group>{G(1, {K::Entry, K::Entry}, {a, b})};
     }},
    {"empty value takes no keystream",
     [](StreamWriter& w) {
       Entry a = E({P(w, ""), P(w, "after the empty one"), P(w, "")});
       Entry b = E({P(w, "next")});
       return std::vector<Group>{G(1, {K::Entry, K::Entry}, {a, b})};
     }},
    {"subgroup first",
     [](StreamWriter& w) {
       Group sub = G(1, {K::Entry}, {E({P(w, "in the subgroup, read first")})});
       Entry a = E({P(w, "entry after the subgroup")});
       Entry b = E({P(w, "second entry after the subgroup")});
       return std::vector<Group>{G(2, {K::Group, K::Entry, K::Entry}, {a, b}, {sub})};
     }},
    {"subgroup first, order known only from groupChildOrder",
     [](StreamWriter& w) {
       Group sub1 = G(0, {}, {E({P(w, "first subgroup")})});
       Group sub2 = G(0, {}, {E({P(w, "second subgroup")})});
       Entry a = E({P(w, "entry after both subgroups")});
       return std::vector<Group>{G(2, {}, {a}, {sub1, sub2})};
     }},
    {"entries first by default",
     [](StreamWriter& w) {
       Entry a = E({P(w, std::string(100, 'e'))});
       Group sub = G(0, {}, {E({P(w, "subgroup after the entries")})});
       return std::vector<Group>{G(0, {}, {a}, {sub})};
     }},
    {"interleaved entry, group, entry, group",
     [](StreamWriter& w) {
       Entry a = E({P(w, "first entry")});
       Group sub1 = G(1, {K::Entry}, {E({P(w, "first subgroup's entry")})});
       Entry b = E({P(w, std::string(70, 'b'))});
       Group sub2 = G(1, {K::Entry}, {E({P(w, "second subgroup's entry")})});
       return std::vector<Group>{G(1, {K::Entry, K::Group, K::Entry, K::Group}, {a, b}, {sub1, sub2})};
     }},
    {"interleaving nested below a subgroup-first group",
     [](StreamWriter& w) {
       Entry inner1 = E({P(w, "inner entry one")});
       Group deep = G(0, {}, {E({P(w, "deepest")})});
       Entry inner2 = E({P(w, "inner entry two")});
       Group sub = G(1, {K::Entry, K::Group, K::Entry}, {inner1, inner2}, {deep});
       Entry top = E({P(w, "top entry")});
       return std::vector<Group>{G(2, {K::Group, K::Entry}, {top}, {sub})};
     }},
    {"recorded order covering only the first children",
     [](StreamWriter& w) {
       // A group whose reader recorded one child; the rest follow the groupChildOrder rule.
       Group sub = G(0, {}, {E({P(w, "recorded subgroup")})});
       Group sub2 = G(0, {}, {E({P(w, "unrecorded subgroup")})});
       Entry a = E({P(w, "unrecorded entry")});
       return std::vector<Group>{G(2, {K::Group}, {a}, {sub, sub2})};
     }},
    {"several root groups in order",
     [](StreamWriter& w) {
       Group r1 = G(1, {K::Entry}, {E({P(w, "root one")})});
       Group r2 = G(2, {K::Group, K::Entry}, {}, {});
       Group r2sub = G(0, {}, {E({P(w, "root two's subgroup")})});
       Entry r2e = E({P(w, "root two's entry")});
       r2.Groups = {r2sub};
       r2.Entries = {r2e};
       Group r3 = G(0, {}, {});
       return std::vector<Group>{r1, r2, r3};
     }},
};

TEST(ProtectedWalkTest, UnlockFollowsDocumentOrder) {
  const Bytes key = testing::Pattern(32, 5);
  for (const auto& [streamName, id] : testing::kKeystreams) {
    for (const auto& shape : kShapes) {
      SCOPED_TRACE(std::string(streamName) + ": " + shape.name);
      StreamWriter w(id, key);
      std::vector<Group> doc = shape.build(w);
      auto m = NewStreamManager(id, key);
      ASSERT_TRUE(m);
      m->UnlockProtectedGroups(doc);
      for (const Group& g : doc) ExpectGroupClear(g);
      // The unlocked tree locks (entries first) and unlocks again in step.
      NewStreamManager(id, key)->LockProtectedGroups(doc);
      NewStreamManager(id, key)->UnlockProtectedGroups(doc);
      for (const Group& g : doc) ExpectGroupClear(g);
    }
  }
}

TEST(ProtectedWalkTest, StreamZeroLeavesStoredTextExactly) {
  Entry e = E({Plain("left alone"), ValueData{"k", V{ToSecure("not Base64 *!"), {true}}}});
  std::vector<Group> doc = {G(1, {K::Entry}, {e})};
  auto m = NewStreamManager(0, {});
  ASSERT_TRUE(m);
  m->UnlockProtectedGroups(doc);
  EXPECT_EQ(AsText(doc[0].Entries[0].Values[1].Value.Content), "not Base64 *!");
  EXPECT_TRUE(doc[0].Entries[0].Values[1].Value.Protected.Bool) << "the flag stays";
  EXPECT_EQ(doc[0].groupChildOrder, 0);
}

// Lock writes entries before subgroups whatever the recorded order, and leaves the order fields;
// after an unlock (which clears them) lock and a fresh unlock agree.
TEST(ProtectedWalkTest, LockWritesEntriesFirstAndRoundTrips) {
  const Bytes key = testing::Pattern(48, 9);
  for (const auto& [streamName, id] : testing::kKeystreams) {
    SCOPED_TRACE(streamName);
    // Clear values, as after an unlock of a subgroup-first document.
    auto clearValue = [](std::string text) {
      ValueData v;
      v.Key = text;
      v.Value.Content = ToSecure(text);
      v.Value.Protected.Bool = true;
      return v;
    };
    Entry a = E({clearValue("a1"), Plain("left alone"), clearValue(std::string(61, 'a'))},
                {H({E({clearValue("a's history")})})});
    Group sub = G(0, {}, {E({clearValue("in the subgroup")})});
    Group root = G(2, {K::Group, K::Entry}, {a}, {sub});

    auto locker = NewStreamManager(id, key);
    ASSERT_TRUE(locker);
    locker->LockProtectedGroup(root);
    EXPECT_EQ(root.groupChildOrder, 2);
    EXPECT_EQ(root.childOrder.size(), 2u);

    StreamWriter w(id, key);
    EXPECT_EQ(AsText(root.Entries[0].Values[0].Value.Content), w.Store("a1"));
    EXPECT_EQ(AsText(root.Entries[0].Values[1].Value.Content), "left alone");
    EXPECT_EQ(AsText(root.Entries[0].Values[2].Value.Content), w.Store(std::string(61, 'a')));
    EXPECT_EQ(AsText(root.Entries[0].Histories[0].Entries[0].Values[0].Value.Content), w.Store("a's history"));
    EXPECT_EQ(AsText(root.Groups[0].Entries[0].Values[0].Value.Content), w.Store("in the subgroup"));

    // As read back from the file that lock pass wrote: entries first.
    root.groupChildOrder = 1;
    root.childOrder = {K::Entry, K::Group};
    auto unlocker = NewStreamManager(id, key);
    unlocker->UnlockProtectedGroup(root);
    ExpectGroupClear(root);

    // Lock and unlock again on the unlocked tree, each with a fresh manager.
    NewStreamManager(id, key)->LockProtectedGroup(root);
    NewStreamManager(id, key)->UnlockProtectedGroup(root);
    ExpectGroupClear(root);
  }
}

}  // namespace
}  // namespace kdbx
