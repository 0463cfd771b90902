// Narrowing typed paths to one entry over hand-built trees: the questions asked and the entry found.
#include "models/narrowing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/trees.h"

namespace models {
namespace {

using namespace trees;

// Passwords holds Email (Gmail, Gmail old, Work mail), Banking (Bank) and a group named like
// itself (inner, Wifi), then its own entries Wifi and outer; the second top-level group is rare, but
// hand-made files have it.
KeePassDB Tree() {
  return Open({G("Passwords",
                 {G("Email", {}, {E("Gmail", "gmail"), E("Gmail old", "gmail-old"), E("Work mail", "work")}),
                  G("Banking", {}, {E("Bank", "bank")}),
                  G("Passwords", {}, {E("inner", "inner"), E("Wifi", "inner-wifi")})},
                 {E("Wifi", "wifi"), E("outer", "outer")}),
               G("Second", {}, {E("Bank", "second-bank")})});
}

struct Outcome {
  std::string found;                            // the password, or the error's message
  std::vector<std::vector<std::string>> asked;  // each question's candidates as lines
  bool operator==(const Outcome&) const = default;
  friend void PrintTo(const Outcome& o, std::ostream* os) {
    *os << o.found << " after " << testing::PrintToString(o.asked);
  }
};

// Narrows query, answering the questions with choices in turn.
Outcome NarrowWith(const KeePassDB& db, Path query, std::vector<size_t> choices) {
  Outcome out;
  size_t next = 0;
  auto choose = [&](const Listing& candidates) {
    std::vector<std::string> lines;
    for (const Path& p : candidates) lines.push_back(PathText(p));
    out.asked.push_back(lines);
    return next < choices.size() ? choices[next++] : 0;
  };
  auto entry = Narrow(db, std::move(query), choose);
  out.found = entry ? std::string(entry->GetPassword()) : entry.error().message();
  return out;
}

TEST(NarrowTest, FromTheTopAndFromInsideTheRootGroup) {
  const std::vector<std::string> gmails = {"Passwords/Email/Gmail", "Passwords/Email/Gmail old"};
  struct {
    Path query;
    std::vector<size_t> choices;
    Outcome want;
  } cases[] = {
      // Paths that start at the top, as before.
      {P({"Passwords", "Banking", "Bank"}), {}, {"bank", {}}},
      {P({"pass", "ban"}), {}, {"bank", {}}},
      {P({"pass", "em", "gm"}), {1}, {"gmail-old", {gmails}}},
      {P({"Passwords", "outer"}), {}, {"outer", {}}},
      {P({"Second", "Bank"}), {}, {"second-bank", {}}},
      {{}, {0, 1}, {"bank", {{"Passwords", "Second"}, {"Passwords/Email", "Passwords/Banking", "Passwords/Passwords",
                                                       "Passwords/Wifi", "Passwords/outer"}}}},
      // Nothing at the top starts so: the same query from inside each top-level group.
      {P({"Banking", "Bank"}), {}, {"bank", {}}},
      {P({"email", "work"}), {}, {"work", {}}},
      {P({"Email", "Gmail"}), {0}, {"gmail", {gmails}}},
      {P({"wifi"}), {}, {"wifi", {}}},
      {P({"Bank"}), {1}, {"second-bank", {{"Passwords/Banking/Bank", "Second/Bank"}}}},
      // Inside the root group a namesake group: the top still answers first, the retry only
      // where the top has nothing.
      {P({"Passwords", "Wifi"}), {}, {"wifi", {}}},
      {P({"Passwords", "inner"}), {}, {"inner", {}}},
      // Both miss.
      {P({"Nothing"}), {}, {"Invalid Path", {}}},
      {P({"Email", "Nothing"}), {}, {"Invalid Path", {}}},
      {P({"Passwords", "Email", "GM"}), {}, {"Invalid Path", {}}},
  };
  KeePassDB db = Tree();
  for (const auto& c : cases) {
    EXPECT_EQ(NarrowWith(db, c.query, c.choices), c.want) << testing::PrintToString(c.query);
  }
}

TEST(NarrowTest, ADatabaseWithoutEntriesSaysSo) {
  auto no_root = kdbx::NewDatabase();
  no_root->Content->Root.reset();
  KeePassDB empty[] = {Open({}), Open({G("Root", {G("Empty", {G("Deeper", {})})})}),
                       KeePassDB("memory", std::move(no_root))};
  for (const KeePassDB& db : empty) {
    EXPECT_FALSE(HasEntries(db));
    for (const Path& query : {Path{}, P({"Root", "x"}), P({"x"})}) {
      EXPECT_EQ(NarrowWith(db, query, {}), (Outcome{"the database has no entries", {}}));
    }
  }
  EXPECT_TRUE(HasEntries(Open({G("Root", {G("Deep", {G("Deeper", {}, {E("x", "")})})})})));
}

}  // namespace
}  // namespace models
