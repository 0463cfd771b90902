// Reading a document with its history passed over: the entries that stay, the keystream after the
// history and every error must be what a reading that keeps the history gives.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kdbx/content.h"
#include "kdbx/crypto.h"
#include "kdbx/crypto/stream_support.h"
#include "kdbx/entry.h"
#include "kdbx/group.h"

namespace kdbx {

namespace {

using base::AsBytes;
using testing::StreamWriter;

// Markup around values that a builder enciphers in document order.
std::string Str(const std::string& key, const std::string& value, bool protect) {
  return "<String><Key>" + key + "</Key><Value" + (protect ? " Protected=\"True\"" : "") + ">" + value +
         "</Value></String>";
}
std::string Doc(const std::string& entries) {
  return "<KeePassFile><Root><Group><Name>g</Name>" + entries + "</Group></Root></KeePassFile>";
}

// History goes into a flag and not into the text, so readings with and without it can be compared
// directly. The flag is only raised here, so the caller has to clear it first.
void Dump(const std::vector<Entry>& entries, std::string& out, bool& history_kept) {
  for (const Entry& e : entries) {
    out += "E";
    for (const ValueData& v : e.Values) out += " " + v.Key + "=" + std::string(AsText(v.Value.Content));
    out += "\n";
    for (const History& h : e.Histories) history_kept |= !h.Entries.empty();
  }
}

// The reading and unlocking of a document: its error, or the current entries' values.
std::string Outcome(const std::string& xml, uint32_t id, const Bytes& key, bool pass_over, bool& history_kept) {
  DBContent content;
  Status read;
  {
    // ReadDocument takes no argument for this: the object's lifetime is the switch. The optional
    // lets one block serve both ways of reading, and the block's end destroys the object before
    // the unlocking starts.
    std::optional<HistoryPassedOver> passing;
    if (pass_over) passing.emplace();
    read = ReadDocument(content, AsBytes(xml));
  }
  if (!read) return "read: " + read.error().message();
  auto m = NewStreamManager(id, key);
  if (!m) return "stream: " + m.error().message();
  m->UnlockProtectedGroups(content.Root->Groups);
  // A value that cannot be decoded is learned from Fault after the walk, so it is asked before any
  // content is dumped.
  if (auto fault = m->Fault(); !fault) return "unlock: " + fault.error().message();
  std::string out;
  history_kept = false;
  for (const Group& g : content.Root->Groups) Dump(g.Entries, out, history_kept);
  return out;
}

struct Case {
  const char* name;
  std::function<std::string(StreamWriter&)> build;
  // With a null pointer the case asks only for some error from the reading, not for its wording.
  const char* expected;  // the outcome, "" for the entries that follow from the builder
};

// Values that cross the keystream's 64-byte blocks; history entries with history of their own;
// a history before the entry's own values; a replaced Value; faults and bad fields in history.
const Case kCases[] = {
    {"history between the values, nested history, next entry",
     [](StreamWriter& w) {
       // Each Store in this case has a statement of its own: operands of + may be evaluated in any
       // order, and the writer's keystream must run in document order.
       std::string a = "<Entry>" + Str("Password", w.Store(std::string(40, 'a')), true) + Str("Title", "one", false);
       std::string h1 = "<Entry>" + Str("Password", w.Store("first history password"), true);
       std::string h1h = "<Entry>" + Str("Password", w.Store(std::string(70, 'n')), true) + "</Entry>";
       h1 += "<History>" + h1h + "</History>" + Str("Notes", w.Store("after nested history"), true) + "</Entry>";
       std::string h2 = "<Entry>" + Str("Password", w.Store("second history password"), true) + "</Entry>";
       // The 30 b's start at keystream byte 175 (40 + 22 + 70 + 20 + 23). A reading that drops the
       // history must still move the keystream on by its 135 bytes, or this value and the next
       // entry come out garbled.
       a += "<History>" + h1 + h2 + "</History>" + Str("Notes", w.Store(std::string(30, 'b')), true) + "</Entry>";
       std::string b = "<Entry>" + Str("Password", w.Store("next entry"), true) + "</Entry>";
       return Doc(a + b);
     },
     "E Password=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa Title=one Notes=bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\n"
     "E Password=next entry\n"},
    {"history before the entry's own values",
     [](StreamWriter& w) {
       // 65 bytes fill one 64-byte block and take one byte more, so the entry's own password
       // starts at the second byte of the next block.
       std::string h = "<Entry>" + Str("Password", w.Store(std::string(65, 'h')), true) + "</Entry>";
       return Doc("<Entry><History>" + h + "</History>" + Str("Password", w.Store("own, after"), true) + "</Entry>");
     },
     "E Password=own, after\n"},
    {"a replaced Value and white space in a history value",
     [](StreamWriter& w) {
       // Both stored texts take keystream although the second Value replaces the first: the
       // entry's own password starts at byte 28, after 8 + 4 + 16.
       std::string first = w.Store("replaced"), second = w.Store("kept");
       std::string spaced = w.Store("spaced out value");
       // White space splits the stored text after four characters; it must not count when the
       // keystream is moved past this value.
       spaced.insert(4, "\n\t ");
       std::string h = "<Entry><String><Key>Password</Key><Value Protected=\"True\">" + first +
                       "</Value><Value Protected=\"1\">" + second + "</Value></String>" + Str("Notes", spaced, true) +
                       "</Entry>";
       return Doc("<Entry><History>" + h + "</History>" + Str("Password", w.Store("after"), true) + "</Entry>");
     },
     "E Password=after\n"},
    {"a history value that is no Base64 is counted among the document's values",
     [](StreamWriter& w) {
       std::string own = Str("Password", w.Store("own"), true);
       // The entry's own value is number 1, "fine" is 2 and this one is 3. QUJD is a whole Base64
       // group, so the first bad character is at index 4.
       std::string h = "<Entry>" + Str("Password", w.Store("fine"), true) + Str("Notes", "QUJD!!", true) + "</Entry>";
       return Doc("<Entry>" + own + "<History>" + h + "</History></Entry>");
     },
     "unlock: protected value 3 of the document: illegal base64 data at input byte 4"},
    {"a fault after the history is numbered past the history's values",
     [](StreamWriter& w) {
       std::string h = "<Entry>" + Str("Password", w.Store("one"), true) + Str("Notes", w.Store("two"), true) +
                       "<History><Entry>" + Str("Password", w.Store("three"), true) + "</Entry></History></Entry>";
       // "one", "two" and the nested "three" count before it, which makes this value 4, and its
       // first character already fails.
       return Doc("<Entry><History>" + h + "</History>" + Str("Password", "%%%%", true) + "</Entry>");
     },
     "unlock: protected value 4 of the document: illegal base64 data at input byte 0"},
    {"a bad field in a history entry fails the reading",
     [](StreamWriter& w) {
       // The icon is not a number; dropping history entries must not skip the check of their
       // fields.
       std::string h = "<Entry><IconID>x</IconID>" + Str("Password", w.Store("p"), true) + "</Entry>";
       return Doc("<Entry><History>" + h + "</History></Entry>");
     },
     nullptr},
    {"a history entry's bad times fail the reading",
     [](StreamWriter&) {
       return Doc("<Entry><History><Entry><Times><CreationTime>yesterday</CreationTime></Times></Entry></History>"
                  "</Entry>");
     },
     nullptr},
};

TEST(HistoryPassedOverTest, ReadsAsAReadingThatKeepsTheHistory) {
  const Bytes key = testing::Pattern(32, 9);
  for (const auto& [stream, id] : testing::kKeystreams) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(stream) + ": " + c.name);
      StreamWriter w(id, key);
      const std::string xml = c.build(w);
      // Both flags start as the opposite of what is expected below, so an Outcome that did not set
      // them would be noticed.
      bool kept_full = false, kept_passed = true;
      const std::string full = Outcome(xml, id, key, false, kept_full);
      const std::string passed = Outcome(xml, id, key, true, kept_passed);
      EXPECT_EQ(passed, full);
      if (c.expected != nullptr) {
        EXPECT_EQ(full, c.expected);
      } else {
        EXPECT_TRUE(full.starts_with("read: ")) << full;
      }
      // Outcome returns early on an error and leaves the flags as they were, so they are checked
      // only when entries were listed.
      if (!full.starts_with("read: ") && !full.starts_with("unlock: ")) {
        EXPECT_TRUE(kept_full);
        EXPECT_FALSE(kept_passed);
      }
    }
  }
}

// Stream ID 0 stores clear text, which need not be Base64.
TEST(HistoryPassedOverTest, StreamZeroTextIsNoBase64) {
  // Under a keystream this history text would be a fault; with stream 0 the passing over must not
  // report it.
  const std::string xml =
      Doc("<Entry><History><Entry>" + Str("Password", "not base64!", true) + "</Entry></History>" +
          Str("Password", "clear", true) + "</Entry>");
  bool kept = true;
  EXPECT_EQ(Outcome(xml, 0, {}, true, kept), "E Password=clear\n");
  EXPECT_FALSE(kept);
}

// The passing over ends with its scope, and scopes nest.
TEST(HistoryPassedOverTest, EndsWithItsScope) {
  const std::string xml = Doc("<Entry><History><Entry>" + Str("Title", "old", false) + "</Entry></History></Entry>");
  auto history_entries = [&] {
    DBContent content;
    EXPECT_TRUE(ReadDocument(content, AsBytes(xml)));
    // Histories[0] is indexed in both readings: passing over keeps the History element and leaves
    // its Entries empty.
    return content.Root->Groups[0].Entries[0].Histories[0].Entries.size();
  };
  {
    HistoryPassedOver outer;
    {
      HistoryPassedOver inner;
    }
    // The inner scope has ended but the outer one still holds; a plain switch cleared by the inner
    // object would give 1 here.
    EXPECT_EQ(history_entries(), 0u);
  }
  EXPECT_EQ(history_entries(), 1u);
}

}  // namespace

}  // namespace kdbx
