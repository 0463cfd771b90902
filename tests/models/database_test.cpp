// Listings and exact lookups over hand-built trees, and opening real files.
#include "models/database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <initializer_list>

#include "kdbx/content.h"
#include "kdbx/database.h"
#include "models/trees.h"

namespace models {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace std::literals;
using namespace trees;

// Personal holds Email (Gmail, Work mail) and Banking (Bank), then its own entry Wifi.
KeePassDB Personal() {
  return Open({G("Personal",
                 {G("Email", {}, {E("Gmail", "g-pw"), E("Work mail", "w-pw")}), G("Banking", {}, {E("Bank", "b-pw")})},
                 {E("Wifi", "wifi-pw")})});
}

// Keeps the order and the duplicates of the flat listing, which the lookup by line depends on.
std::vector<std::string> ListedLines(const KeePassDB& db) {
  std::vector<std::string> lines;
  for (const Path& p : db.GetAllEntriesFromRoot()) lines.push_back(ListedLine(p));
  return lines;
}

// The password of the entry the path finds, or the error's message.
std::string Find(const KeePassDB& db, const Path& path) {
  // Password and error message share one string so that a table can hold either. A fixture
  // password must therefore never read "Invalid Path". References in the password are not resolved
  // here.
  auto e = db.FindEntryFromRoot(path);
  return e ? std::string(e->GetPassword()) : e.error().message();
}

// This order is more than looks: when two entries print the same line, FindEntryByLine returns the
// one listed first, so another order would open another entry.
TEST(ListingTest, FlatListingPutsSubgroupEntriesBeforeTheGroupsOwn) {
  EXPECT_THAT(Personal().GetAllEntriesFromRoot(),
              ElementsAre(P({"Personal", "Email", "Gmail"}), P({"Personal", "Email", "Work mail"}),
                          P({"Personal", "Banking", "Bank"}), P({"Personal", "Wifi"})));
}

TEST(ListingTest, FlatListingSpansTopGroupsAndSkipsEmptyBranches) {
  // Groups yield no path of their own. "Empty" and "Deeper" hold no entries and leave no trace,
  // while the two entries named "y" both stay in the list.
  KeePassDB db = Open({G("A", {G("Empty", {G("Deeper", {})}), G("B", {G("C", {}, {E("x", "")})})}),
                       G("Second", {}, {E("y", ""), E("y", "")})});
  EXPECT_THAT(db.GetAllEntriesFromRoot(),
              ElementsAre(P({"A", "B", "C", "x"}), P({"Second", "y"}), P({"Second", "y"})));
  // Called on a single group, the paths still begin with that group's name, here "B".
  // GetGroupsAndEntries differs: it leaves the name out.
  EXPECT_THAT(KeePassDB::GetAllEntriesInGroup(G("B", {G("C", {}, {E("x", "")})}, {E("z", "")})),
              ElementsAre(P({"B", "C", "x"}), P({"B", "z"})));
}

struct FilterCase {
  Path query;
  Listing want;
  // GoogleTest finds this overload through the argument's type and uses it to name a case by its
  // query, instead of dumping the bytes of the struct.
  friend void PrintTo(const FilterCase& c, std::ostream* os) { *os << testing::PrintToString(c.query); }
};

class FilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTest, ListsTheTreesOwnNames) {
  EXPECT_THAT(Personal().GetGroupsAndEntriesFromRoot(GetParam().query), ElementsAreArray(GetParam().want));
}

// Each element is compared with the start of the names at its level, and a group matched by the
// last element is replaced by its contents. For {"Personal", "em"}, "em" fits Email once that is
// lower-cased, so Gmail and Work mail are listed below it. An empty query stops above the top
// level and lists the top groups themselves. An entry ends its branch, which is why further
// elements cannot exclude it.
INSTANTIATE_TEST_SUITE_P(
    WorkedExample, FilterTest,
    ::testing::Values(
        FilterCase{{}, {P({"Personal"})}},
        FilterCase{P({"personal"}), {P({"Personal", "Email"}), P({"Personal", "Banking"}), P({"Personal", "Wifi"})}},
        FilterCase{P({"Personal", "em"}), {P({"Personal", "Email", "Gmail"}), P({"Personal", "Email", "Work mail"})}},
        FilterCase{P({"Personal", "W"}), {P({"Personal", "Wifi"})}},
        FilterCase{P({"Personal", "w"}), {P({"Personal", "Wifi"})}},
        // The entry matches on its own element, however many elements follow.
        FilterCase{P({"Personal", "Email", "gm", "x"}), {P({"Personal", "Email", "Gmail"})}},
        FilterCase{P({"Personal", "wifi", "anything", "more"}), {P({"Personal", "Wifi"})}},
        // An empty element (two slashes, a trailing slash) matches everything at its level.
        FilterCase{P({""}), {P({"Personal", "Email"}), P({"Personal", "Banking"}), P({"Personal", "Wifi"})}},
        FilterCase{P({"", ""}),
                   {P({"Personal", "Email", "Gmail"}), P({"Personal", "Email", "Work mail"}),
                    P({"Personal", "Banking", "Bank"}), P({"Personal", "Wifi"})}},
        FilterCase{P({"Personal", "Email", ""}), {P({"Personal", "Email", "Gmail"}), P({"Personal", "Email", "Work mail"})}},
        // One capital letter makes that level case-sensitive, and only that level.
        FilterCase{P({"personal", "email", "gm"}), {P({"Personal", "Email", "Gmail"})}},
        FilterCase{P({"personal", "email", "GM"}), {}},
        FilterCase{P({"personal", "email", "Gm"}), {P({"Personal", "Email", "Gmail"})}},
        FilterCase{P({"PERSONAL"}), {}},
        FilterCase{P({"Personal", "Nothing"}), {}},
        FilterCase{P({"x"}), {}}));

TEST(FilterTest, LowerCasingFollowsUnicode) {
  // Lower-casing that knew ASCII alone would leave Ä and Σ as they are, and "ärz" and "σοφ" would
  // find nothing.
  KeePassDB db = Open({G("Ärzte", {}, {E("Σοφία", ""), E("straße", "")})});
  EXPECT_THAT(db.GetGroupsAndEntriesFromRoot(P({"ärz", "σοφ"})), ElementsAre(P({"Ärzte", "Σοφία"})));
  // The capital Ä makes its level case-sensitive and still fits, because the name is written the
  // same way. The "s" below it is judged on its own.
  EXPECT_THAT(db.GetGroupsAndEntriesFromRoot(P({"Ä", "s"})), ElementsAre(P({"Ärzte", "straße"})));
  // The capitals R and Z switch off folding for the whole element, so "äRZ" is compared as typed
  // and already fails on its first letter.
  EXPECT_THAT(db.GetGroupsAndEntriesFromRoot(P({"äRZ"})), ElementsAre());
}

TEST(FilterTest, BelowAGroupPathsAreRelativeToIt) {
  kdbx::Group email = G("Email", {G("Old", {}, {E("Archive", "")})}, {E("Gmail", ""), E("Gmail old", "")});
  // "Email" is absent from the paths, and subgroups come before the group's own entries.
  EXPECT_THAT(KeePassDB::GetGroupsAndEntries({}, email), ElementsAre(P({"Old"}), P({"Gmail"}), P({"Gmail old"})));
  EXPECT_THAT(KeePassDB::GetGroupsAndEntries(P({"Gmail"}), email), ElementsAre(P({"Gmail"}), P({"Gmail old"})));
  // Shows that the match is at the start of a name, not anywhere in it: "Gmail old" contains an
  // "o" too, and as an entry it would be listed whatever follows. "Old" fits, and "a" then fits
  // Archive.
  EXPECT_THAT(KeePassDB::GetGroupsAndEntries(P({"o", "a"}), email), ElementsAre(P({"Old", "Archive"})));
}

TEST(FindTest, WorkedExampleAndItsMisses) {
  // The opposite of the filter: each element must equal the name exactly, case included, and the
  // last one must be an entry. "Gm" lists Gmail in the filter but finds nothing here. The misses
  // share one message, which does not tell which element failed.
  KeePassDB db = Personal();
  struct {
    Path path;
    std::string want;
  } cases[] = {
      {P({"Personal", "Email", "Gmail"}), "g-pw"},
      {P({"Personal", "Wifi"}), "wifi-pw"},
      {P({"personal", "Email", "Gmail"}), "Invalid Path"},
      {P({"Personal", "Email"}), "Invalid Path"},  // a group, not an entry
      {P({"Personal", "Email", "Gm"}), "Invalid Path"},
      {P({"Personal", "Email", "Gmail", "x"}), "Invalid Path"},
      {P({"Personal"}), "Invalid Path"},
      {P({"Wifi"}), "Invalid Path"},
      {{}, "Invalid Path"},
  };
  for (const auto& c : cases) EXPECT_EQ(Find(db, c.path), c.want) << testing::PrintToString(c.path);
}

TEST(FindTest, FirstNamesakeIsSearchedThroughBeforeTheNext) {
  // Every entry has its own password, so the result shows which namesake was reached. A search
  // that settled on the first group of a matching name would miss "b", "d" and "u".
  KeePassDB db = Open({G("Top", {G("Dup", {}, {E("a", "first-a")}), G("Dup", {}, {E("a", "second-a"), E("b", "b-pw")})},
                         {E("t", "t1"), E("t", "t2")}),
                       G("Top", {G("Dup", {G("Deep", {}, {E("d", "d-pw")})}, {E("b", "later-b")})}, {E("u", "u-pw")})});
  // What the first namesake holds is found there, as it always was.
  EXPECT_EQ(Find(db, P({"Top", "Dup", "a"})), "first-a");
  EXPECT_EQ(Find(db, P({"Top", "t"})), "t1");
  // Later namesakes are tried in order, at every level, top-level groups included.
  EXPECT_EQ(Find(db, P({"Top", "Dup", "b"})), "b-pw");
  // The first "Top" has no "Deep" below either "Dup", so the search must back out of that whole
  // branch and go on in the second "Top".
  EXPECT_EQ(Find(db, P({"Top", "Dup", "Deep", "d"})), "d-pw");
  EXPECT_EQ(Find(db, P({"Top", "u"})), "u-pw");
  EXPECT_EQ(Find(db, P({"Top", "Dup", "c"})), "Invalid Path");
  // "Top/Dup/b" is listed twice. The lookup above returned "b-pw", which belongs to the earlier of
  // the two, so lookup and listing agree on the order.
  EXPECT_THAT(db.GetAllEntriesFromRoot(),
              ElementsAre(P({"Top", "Dup", "a"}), P({"Top", "Dup", "a"}), P({"Top", "Dup", "b"}), P({"Top", "t"}),
                          P({"Top", "t"}), P({"Top", "Dup", "Deep", "d"}), P({"Top", "Dup", "b"}), P({"Top", "u"})));
}

// The form listings print, and the lookup by that printed line.
TEST(FindByLineTest, ReachesEveryListedLineFirstInListingOrder) {
  // Control characters, including NUL and 0x7f, each print as one space, while the bytes of
  // "Ünï/cödé" pass unchanged. A slash in a name is not escaped, so group "A/B" and group "B"
  // within "A" print the same line. The literal with \x1f is split because the following "f" would
  // be read as another hex digit, and the sv suffix keeps the text after the NUL.
  KeePassDB db = Open({G("My/Vault",
                         {G("Email", {}, {E("Gmail", "gmail-1")}), G("Email", {}, {E("Other", "other-2"), E("Gmail", "gmail-2")}),
                          G("A/B", {}, {E("c", "slashed-c")}), G("A", {G("B", {}, {E("c", "real-c")})})},
                         {E("two\nlines", "newline"), E("tab\there", "tab"), E("row\0icon\x1f" "folder"sv, "smuggler"),
                          E("del\x7f", "del"), E("Ünï/cödé", "unicode"), E("", "untitled")})});
  EXPECT_THAT(ListedLines(db),
              ElementsAre("My/Vault/Email/Gmail", "My/Vault/Email/Other", "My/Vault/Email/Gmail", "My/Vault/A/B/c",
                          "My/Vault/A/B/c", "My/Vault/two lines", "My/Vault/tab here", "My/Vault/row icon folder",
                          "My/Vault/del ", "My/Vault/Ünï/cödé", "My/Vault/"));
  // The launcher's listing is those lines, built in one buffer.
  std::string text;
  // The last line ends with a newline too, and an empty listing is the empty string, not a lone
  // newline.
  for (const std::string& line : ListedLines(db)) text += line + "\n";
  EXPECT_EQ(db.GetListingText(), text);
  EXPECT_EQ(Open({}).GetListingText(), "");
  struct {
    std::string line;
    std::string want;
  } cases[] = {
      {"My/Vault/Email/Gmail", "gmail-1"},  // the same line twice: the first listed
      {"My/Vault/Email/Other", "other-2"},
      {"My/Vault/A/B/c", "slashed-c"},
      {"My/Vault/two lines", "newline"},
      {"My/Vault/tab here", "tab"},
      {"My/Vault/row icon folder", "smuggler"},
      {"My/Vault/del ", "del"},
      {"My/Vault/Ünï/cödé", "unicode"},
      {"My/Vault/", "untitled"},
      // Exactly the line: no prefix, no case folding, and not the raw title either.
      {"My/Vault/two\nlines", "Invalid Path"},
      {"My/Vault/Email/gmail", "Invalid Path"},
      {"My/Vault/Email/Gmai", "Invalid Path"},
      {"My/Vault/Email", "Invalid Path"},
      {"My/Vault", "Invalid Path"},
      {"", "Invalid Path"},
  };
  for (const auto& c : cases) {
    // The line is compared in its printed form. "My/Vault/two lines" therefore finds the title
    // with the newline, and the raw title itself does not. For "My/Vault/A/B/c" both candidates
    // match and "slashed-c" wins by being listed first.
    auto e = db.FindEntryByLine(c.line);
    EXPECT_EQ(e ? std::string(e->GetPassword()) : e.error().message(), c.want) << testing::PrintToString(c.line);
  }
}

TEST(FindByLineTest, NoRootFindsNothing) {
  auto raw = kdbx::NewDatabase();
  // A new database comes with a root, so it has to be taken away before the object is handed over
  // to KeePassDB.
  raw->Content->Root.reset();
  EXPECT_EQ(KeePassDB("memory", std::move(raw)).FindEntryByLine("a/b").error().message(), "Invalid Path");
}

TEST(PasswordOfTest, ResolvesReferencesOverTheWholeTree) {
  kdbx::Entry target = E("target", "secret");
  // These are the sixteen bytes that the reference below spells in hex, in the same order. The two
  // must be changed together or the reference finds no entry.
  target.UUID.bytes = {0xDE, 0x04, 0xDC, 0xA7, 0x37, 0x89, 0x4E, 0x03, 0x93, 0x87, 0xAD, 0x94, 0x2B, 0x16, 0xB7, 0xFD};
  // The reference and its target sit under different top groups, so a search limited to the
  // entry's own branch would fail.
  KeePassDB db = Open({G("One", {}, {E("ref", "{REF:P@I:DE04DCA737894E039387AD942B16B7FD}")}),
                       G("Two", {}, {target})});
  auto e = db.FindEntryFromRoot(P({"One", "ref"}));
  ASSERT_TRUE(e);
  // Resolving needs the database, which is why it is a method of the tree and not of the entry:
  // GetPassword on the entry returns the stored text, braces included.
  EXPECT_EQ(base::AsText(db.PasswordOf(*e)), "secret");
  EXPECT_EQ(e->GetPassword(), "{REF:P@I:DE04DCA737894E039387AD942B16B7FD}") << "the tree keeps the stored text";
}

TEST(FindTest, AnEntryWithoutTitleIsListedAndFoundUnderTheEmptyTitle) {
  kdbx::Entry untitled;
  untitled.Values.push_back({"Password", {base::ToSecure("no-title-pw"), {}}});
  // Field names are case-sensitive here. If "title" were taken for "Title", the entry would be
  // listed as "not the key".
  untitled.Values.push_back({"title", {base::ToSecure("not the key"), {}}});
  KeePassDB db = Open({G("Top", {}, {E("Named", "n"), untitled})});
  EXPECT_THAT(db.GetAllEntriesFromRoot(), ElementsAre(P({"Top", "Named"}), P({"Top", ""})));
  // The same path means two things. As a filter the empty element fits every name, so Named is
  // listed too; as an exact lookup below it is the empty title and finds just the untitled entry.
  EXPECT_THAT(db.GetGroupsAndEntriesFromRoot(P({"Top", ""})), ElementsAre(P({"Top", "Named"}), P({"Top", ""})));
  EXPECT_EQ(Find(db, P({"Top", ""})), "no-title-pw");
}

TEST(FindTest, TheEntryIsACopy) {
  KeePassDB db = Personal();
  auto e = db.FindEntryFromRoot(P({"Personal", "Wifi"}));
  ASSERT_TRUE(e);
  // If the lookup handed out a reference into the tree, this would empty the stored entry and the
  // second lookup would no longer return "wifi-pw".
  e->Values.clear();
  EXPECT_EQ(Find(db, P({"Personal", "Wifi"})), "wifi-pw");
}

TEST(NoRootTest, ActsAsAnEmptyTree) {
  auto raw = kdbx::NewDatabase();
  // The content stays and just its root goes; the case at the end of this test removes the content
  // as well. Both levels have to be checked before a listing walks the tree.
  raw->Content->Root.reset();
  KeePassDB db("memory", std::move(raw));
  EXPECT_THAT(db.GetAllEntriesFromRoot(), ElementsAre());
  EXPECT_THAT(db.GetGroupsAndEntriesFromRoot({}), ElementsAre());
  EXPECT_THAT(db.GetGroupsAndEntriesFromRoot(P({"a"})), ElementsAre());
  EXPECT_EQ(Find(db, P({"Personal", "Wifi"})), "Invalid Path");

  auto noContent = kdbx::NewDatabase();
  noContent->Content.reset();
  EXPECT_THAT(KeePassDB("memory", std::move(noContent)).GetAllEntriesFromRoot(), ElementsAre());
}

TEST(NewKeePassDBTest, AMissingFileFailsWithTheSystemsMessage) {
  auto db = NewKeePassDB("/nonexistent/none.kdbx", base::AsBytes("pw"));
  ASSERT_FALSE(db);
  // Compares the error as a whole, so the kind matters as well as the text: a missing file is a
  // system error, not a corrupt database.
  EXPECT_EQ(db.error(), base::Error(base::ErrorKind::System, "open /nonexistent/none.kdbx: No such file or directory"));
}

TEST(NewKeePassDBTest, AnEmptyFileSaysSo) {
  const std::string path = testing::TempDir() + "empty.kdbx";
  // Opening for writing and closing at once leaves a file of length zero.
  std::ofstream(path).close();
  auto db = NewKeePassDB(path, base::AsBytes("pw"));
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message(), path + " is empty");
  // An empty file counts as damaged, so a caller does not take it for a wrong password.
  EXPECT_TRUE(db.error().IsCorrupt());
  std::remove(path.c_str());
}

// Real files: clear protected values, the empty password, and the messages that a wrong password or
// a missing key file gives in either format.
TEST(NewKeePassDBTest, CorpusFiles) {
  const std::string dir = TARNWICK_CORPUS_DIR;
  // The manifest stands for the whole corpus: without it the test is skipped, but once it is there
  // a single missing database makes the test fail.
  if (!std::ifstream(dir + "/manifest.json")) GTEST_SKIP() << "no shared corpus at " << dir;
  // An empty path marks a row where opening must fail, and want is then the message. Passwords are
  // used byte for byte: a space is not the empty password, and "masterpw" with a trailing newline
  // is refused.
  struct {
    const char* file;
    const char* password;
    Path path;
    std::string want;  // the password found at path, or the error's message
  } cases[] = {
      {"keepassxc_ProtectedStrings.kdbx", "masterpw", P({"Protected", "Sample Entry"}), "ProtectedPassword"},
      {"keepass-rs_test_db_kdbx3_with_chacha20_protected_fields.kdbx", "password",
       P({"Root", "IntelliJ Platform", "IntelliJ Platform DB — 7c2d7f7f-81a9-418a-8ecf-9b2687c21daa"}), "admin"},
      {"keepass-rs_test_db_kdbx4_with_password_argon2.kdbx", "demopass", P({"Root", "Test"}), "pass"},
      {"kdbxweb_cyrillic.kdbx", "пароль", P({"cyrillic", "моя запись"}), "пароль"},
      {"kdbxweb_EmptyPass.kdbx", "", P({"EmptyPass", "Sample Entry"}), "Password"},
      {"kdbxweb_EmptyPass.kdbx", " ", {}, "Wrong password? Database integrity check failed"},
      {"keepassxc_ProtectedStrings.kdbx", "masterpw\n", {}, "Wrong password? Database integrity check failed"},
      {"keepass-rs_test_db_kdbx4_with_password_argon2.kdbx", "Demopass", {},
       "Wrong password? HMAC-SHA256 of header mismatching"},
      {"pykeepass_test3.kdbx", "password", {}, "Wrong password? Database integrity check failed"},
      {"keepass-rs_test_db_kdbx4_with_keyfile_v2.kdbx", "demopass", {},
       "Wrong password? HMAC-SHA256 of header mismatching"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto db = NewKeePassDB(dir + "/" + c.file, base::AsBytes(c.password));
    if (c.path.empty()) {
      ASSERT_FALSE(db);
      EXPECT_EQ(db.error().message(), c.want);
      continue;
    }
    ASSERT_TRUE(db) << db.error().message();
    // The path comes back as it was passed in, without being normalised.
    EXPECT_EQ(db->path(), dir + "/" + c.file);
    EXPECT_EQ(Find(*db, c.path), c.want);
  }
}

// Opening from a kept transformed key, on a real file of each format: which key serves, when the
// password is derived from instead, and which failures are a wrong key.
TEST(OpenTest, KeptKeysAndTheirFallBack) {
  const std::string dir = TARNWICK_CORPUS_DIR;
  if (!std::ifstream(dir + "/manifest.json")) GTEST_SKIP() << "no shared corpus at " << dir;
  for (const char* name : {"keepass-rs_test_db_with_password.kdbx", "keepass-rs_test_db_few_rounds.kdbx"}) {
    SCOPED_TRACE(name);
    const std::string file = dir + "/" + name;
    const auto password = std::optional<base::ByteView>(base::AsBytes("demopass"));
    const auto wrong_password = std::optional<base::ByteView>(base::AsBytes("nope"));

    // With a password and no kept key there is nothing to reuse, so the key is derived and handed
    // back. The cases below are variations of this result.
    auto first = models::Open(file, {.password = password});
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_TRUE(first->derived);
    EXPECT_EQ(first->derived->key.size(), 32u);
    const DerivedKey good = *first->derived;
    DerivedKey wrong_key = good;
    // One flipped bit spoils the key while the fingerprint still fits, so the key looks usable
    // until the file itself refuses it.
    wrong_key.key[0] ^= 1;
    DerivedKey other_settings = good;
    // The reverse: the key would open the file, but its fingerprint says that it belongs to other
    // settings.
    other_settings.fingerprint[0] ^= 1;

    // With a password, a kept key is used if its fingerprint fits and the file accepts it;
    // otherwise the password is derived from. Without one there is nothing to fall back on, so the
    // key is tried whatever its fingerprint says. That is why other_settings derives a new key in
    // the fourth row and simply opens the file in the fifth.
    struct Case {
      const char* name;
      std::optional<base::ByteView> password;
      std::optional<DerivedKey> kept;
      bool derives;       // a new key comes back
      const char* error;  // or "" when it opens
    } cases[] = {
        {"the kept key serves, with the password", password, good, false, ""},
        {"the kept key serves, without it", std::nullopt, good, false, ""},
        {"a wrong kept key is replaced", password, wrong_key, true, ""},
        {"a kept key of other settings is not tried", password, other_settings, true, ""},
        {"without a password any kept key is tried", std::nullopt, other_settings, false, ""},
        {"a wrong kept key and no password", std::nullopt, wrong_key, false, "wrong key"},
        {"a wrong kept key and a wrong password", wrong_password, wrong_key, false, "wrong key"},
        {"a wrong password", wrong_password, std::nullopt, false, "wrong key"},
    };
    for (const auto& c : cases) {
      // The kept key is passed as a pointer into the table row, and null means that there is none.
      auto opened = models::Open(file, {.password = c.password, .kept = c.kept ? &*c.kept : nullptr});
      // True when the string is not empty, as its first character is then not the terminating
      // zero.
      if (*c.error) {
        ASSERT_FALSE(opened) << c.name;
        EXPECT_TRUE(opened.error().IsWrongKey()) << c.name << ": " << opened.error().message();
        continue;
      }
      ASSERT_TRUE(opened) << c.name << ": " << opened.error().message();
      EXPECT_FALSE(opened->db.GetAllEntriesFromRoot().empty()) << c.name;
      // A returned key means that the password was derived from, and so that what the caller keeps
      // is out of date. When the kept key served, nothing comes back.
      EXPECT_EQ(opened->derived.has_value(), c.derives) << c.name;
      if (opened->derived) {
        EXPECT_EQ(opened->derived->fingerprint, good.fingerprint) << c.name;
        // The file has not changed, so deriving again from the same password and settings must
        // give the same key as the first time.
        EXPECT_EQ(opened->derived->key, good.key) << c.name;
      }
    }
  }
}

// Key files from the corpus: they open with their passwords (or alone, with the empty password), and
// a kept key is matched to the key file by its path.
TEST(OpenTest, KeyFilesJoinTheKeyAndItsFingerprint) {
  const std::string dir = TARNWICK_CORPUS_DIR;
  if (!std::ifstream(dir + "/manifest.json")) GTEST_SKIP() << "no shared corpus at " << dir;
  const std::string file = dir + "/keepass-rs_test_db_kdbx4_with_keyfile_v2.kdbx";
  auto key_file = ReadKeyFile(dir + "/keepass-rs_test_db_kdbx4_with_keyfile_v2.keyx");
  // There are two levels to check: the read may fail, or it may succeed without yielding a key
  // file. An error message exists in the first case alone.
  ASSERT_TRUE(key_file && *key_file) << (key_file ? "" : key_file.error().message());
  const auto password = std::optional<base::ByteView>(base::AsBytes("demopass"));

  auto first = models::Open(file, {.password = password, .key_file = &**key_file});
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(first->derived);
  EXPECT_EQ(Find(first->db, P({"Root", "secret"})), "secret");
  // The same key under another path is another key file as far as the kept key goes.
  KeyFile elsewhere = **key_file;
  elsewhere.path += ".copy";
  auto moved = models::Open(file, {.password = password, .kept = &*first->derived, .key_file = &elsewhere});
  ASSERT_TRUE(moved) << moved.error().message();
  ASSERT_TRUE(moved->derived);
  EXPECT_NE(moved->derived->fingerprint, first->derived->fingerprint);
  EXPECT_EQ(moved->derived->key, first->derived->key);
  // With the original path the fingerprint fits again, the kept key serves and no new one is
  // returned.
  auto same = models::Open(file, {.password = password, .kept = &*first->derived, .key_file = &**key_file});
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_FALSE(same->derived);
  // Without the key file, or with the password alone, the file refuses.
  auto without = models::Open(file, {.password = password});
  ASSERT_FALSE(without);
  EXPECT_TRUE(without.error().IsWrongKey());

  // A key file alone: the empty password tries it without a password first.
  auto alone_key = ReadKeyFile(dir + "/kdbxweb_KeyV2.keyx");
  ASSERT_TRUE(alone_key && *alone_key);
  const std::string alone = dir + "/kdbxweb_KeyV2.kdbx";
  auto db = NewKeePassDB(alone, {}, *alone_key);
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(Find(*db, P({"Database", "Sample Entry"})), "Password");
  // An empty view is a password that was given and is empty, unlike nullopt, which means no
  // password. The key comes from the key file and is returned for keeping like one derived from a
  // password.
  auto keyed = models::Open(alone, {.password = base::ByteView(), .key_file = &**alone_key});
  ASSERT_TRUE(keyed) << keyed.error().message();
  EXPECT_TRUE(keyed->derived);
  // The attempt without a password belongs to the empty one. Any other password is taken as part
  // of the key, so this file refuses it although the key file is right.
  auto with_a_password = NewKeePassDB(alone, base::AsBytes("x"), *alone_key);
  ASSERT_FALSE(with_a_password);
  EXPECT_TRUE(with_a_password.error().IsWrongKey());
}

TEST(OpenTest, ADamagedFileIsNotAWrongKey) {
  const std::string dir = TARNWICK_CORPUS_DIR;
  if (!std::ifstream(dir + "/manifest.json")) GTEST_SKIP() << "no shared corpus at " << dir;
  const std::string source = dir + "/keepass-rs_test_db_few_rounds.kdbx";
  // The key is taken from the intact file and passed along with the right password below, so a
  // failure there can come from the damage alone.
  auto first = models::Open(source, {.password = base::AsBytes("demopass")});
  ASSERT_TRUE(first);
  std::ifstream in(source, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const std::string copy = testing::TempDir() + "/damaged.kdbx";
  // The three kinds of damage strike at different stages: 100 bytes end within the header,
  // dropping the last 40 leaves the header whole, and flipping the lowest bit of the last byte
  // keeps even the length.
  struct {
    const char* name;
    std::string data;
  } cases[] = {{"cut inside the header", bytes.substr(0, 100)},
               {"cut inside the payload", bytes.substr(0, bytes.size() - 40)},
               {"payload byte flipped", bytes.substr(0, bytes.size() - 1) + static_cast<char>(bytes.back() ^ 1)}};
  for (const auto& c : cases) {
    // The temporary stream is closed at the end of this statement, so the data is on disk before
    // Open reads it. Truncating matters because the same path is used for each case.
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << c.data;
    auto opened = models::Open(copy, {.password = base::AsBytes("demopass"), .kept = &*first->derived});
    ASSERT_FALSE(opened) << c.name;
    // The launcher's cache forgets its record when a key is wrong and keeps it when the file is
    // damaged. Reporting damage as a wrong key would throw away a password that is still right.
    EXPECT_FALSE(opened.error().IsWrongKey()) << c.name << ": " << opened.error().message();
  }
  std::remove(copy.c_str());
}

}  // namespace
}  // namespace models
