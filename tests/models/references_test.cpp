// Field references over hand-built trees: the search order, the field forms, what stays as it is,
// and that loops and floods of references end. The same rules against a peer's own answers are in
// tests/cmd/references_e2e.py.
#include "models/references.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace models {
namespace {

struct Fields {
  std::string title{}, user{}, password{}, url{}, notes{};
  std::vector<std::pair<std::string, std::string>> other{};
  uint8_t uuid = 0x11;  // every byte of the UUID
};

kdbx::Entry E(const Fields& f) {
  kdbx::Entry e;
  auto add = [&](std::string key, const std::string& value) {
    e.Values.push_back({std::move(key), {base::ToSecure(value), {}}});
  };
  add("Title", f.title);
  add("UserName", f.user);
  add("Password", f.password);
  add("URL", f.url);
  add("Notes", f.notes);
  for (const auto& [k, v] : f.other) add(k, v);
  e.UUID.bytes.fill(f.uuid);
  return e;
}

kdbx::Group G(std::string name, std::vector<kdbx::Group> groups, std::vector<kdbx::Entry> entries) {
  kdbx::Group g;
  g.Name = std::move(name);
  g.Groups = std::move(groups);
  g.Entries = std::move(entries);
  return g;
}

std::string Resolve(const std::vector<kdbx::Group>& tree, std::string_view value) {
  return std::string(base::AsText(ResolveReferences(tree, value)));
}

std::vector<kdbx::Group> Tree() {
  kdbx::Entry with_history = E({.title = "historic", .password = "now"});
  with_history.Histories.emplace_back().Entries = {E({.title = "old title", .password = "then"})};
  return {
      G("Top",
        {G("Sub", {}, {E({.title = "twin", .password = "in-sub"}), E({.title = "only-sub", .password = "deep"})})},
        {E({.title = "target", .user = "alice", .password = "secretA", .url = "https://a.example", .notes = "noteA",
            .other = {{"PIN", "1234"}}, .uuid = 0xAB}),
         E({.title = "twin", .password = "in-top"}), with_history,
         E({.title = "loopA", .password = "{REF:P@T:loopB}"}), E({.title = "loopB", .password = "{REF:P@T:loopA}"}),
         E({.title = "self", .password = "<{REF:P@T:self}>"})}),
      G("Second", {}, {E({.title = "later", .password = "{REF:U@T:target}"})}),
  };
}

TEST(ReferencesTest, Table) {
  const auto tree = Tree();
  const std::string ab = "abababababababababababababababab";
  struct {
    std::string value, want;
  } cases[] = {
      {"{REF:P@T:target}", "secretA"},
      {"{REF:U@T:target}", "alice"},
      {"{REF:A@T:target}", "https://a.example"},
      {"{REF:N@T:target}", "noteA"},
      {"{REF:T@U:alice}", "target"},
      {"{REF:T@P:secretA}", "target"},
      {"{REF:T@A:https://a.example}", "target"},
      {"{REF:T@N:noteA}", "target"},
      {"{REF:I@T:target}", ab},  // lower-case hex
      {"{REF:P@I:ABABABABABABABABABABABABABABABAB}", "secretA"},
      {"{REF:P@I:" + ab + "}", "secretA"},
      {"{REF:P@I:abababab-abab-abab-abab-abababababab}", "secretA"},  // anything but digits is skipped
      {"{REF:P@I:ababababababababababababababab}", ""},               // 15 bytes name no entry
      {"{REF:P@O:1234}", "secretA"},                                  // other fields
      {"{REF:P@O:alice}", "secretA"},                                 // ... and the standard ones
      {"{REF:p@t:target}", "secretA"},                                // field letters in any case
      {"{ref:P@T:target}", "{ref:P@T:target}"},                       // but REF in capitals
      {"{REF:P@T:Target}", ""},                                       // and the text exactly
      {"{REF:X@T:target}", "{REF:X@T:target}"},                       // no such field: not a reference
      {"{REF:O@T:target}", "{REF:O@T:target}"},                       // O is only searched
      {"{REF:P@T:}", "{REF:P@T:}"},
      {"{REF:P@T:nobody}", ""},
      {"a{REF:P@T:nobody}b", "ab"},
      {"x{REF:P@T:target}y{REF:U@T:target}z{REF:P@T:target}", "xsecretAyalicezsecretA"},
      {"{REF:P@T:twin}", "in-top"},    // a group's own entries before its subgroups'
      {"{REF:P@T:only-sub}", "deep"},  // which are searched too
      {"{REF:P@T:later}", "alice"},    // later top-level groups too, resolved in turn
      {"{REF:P@T:old title}", ""},     // history never
      // A loop ends where the depth runs out, as the peers' does: here with the text it began with,
      // and, for an entry that wraps itself, 88 times wrapped.
      {"{REF:P@T:loopA}", "{REF:P@T:loopA}"},
      {"{REF:P@T:self}", std::string(88, '<') + "{REF:P@T:self}" + std::string(88, '>')},
      // Other placeholders stay, and so does what only looks like one.
      {"{TITLE}{S:PIN}{USERNAME}", "{TITLE}{S:PIN}{USERNAME}"},
      {"{abc{REF:P@T:target}", "{abc{REF:P@T:target}"},
      {"{}{REF:P@T:target}{", "{}secretA{"},
      {"", ""},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(Resolve(tree, c.value), c.want) << c.value;
}

TEST(ReferencesTest, LongChainsResolveToTheirEnd) {
  std::vector<kdbx::Entry> chain;
  for (int i = 0; i < 14; ++i) {
    std::string next = i < 13 ? "<" + std::to_string(i) + ">{REF:P@T:c" + std::to_string(i + 1) + "}" : "end";
    chain.push_back(E({.title = "c" + std::to_string(i), .password = next}));
  }
  EXPECT_EQ(Resolve({G("Top", {}, chain)}, "{REF:P@T:c0}"), "<0><1><2><3><4><5><6><7><8><9><10><11><12>end");
}

TEST(ReferencesTest, LongValuesAreReadWithoutRecursion) {
  const std::string text(1 << 20, 'x');
  const std::vector<kdbx::Group> tree = {G("Top", {}, {E({.title = text, .password = "found"})})};
  EXPECT_EQ(Resolve(tree, "{REF:P@T:" + text + "}"), "found");
  EXPECT_EQ(Resolve(tree, "{REF:P@T:" + text), "{REF:P@T:" + text);
}

TEST(ReferencesTest, AFloodOfReferencesEnds) {
  // Each reference names the entry itself through another field: unbounded, this would take time
  // and memory exponential in the depth.
  std::string bomb;
  for (char field : std::string("TUPAN")) bomb += std::string("{REF:P@") + field + ":x}{REF:P@I:" + std::string(32, '0') + "}";
  const std::vector<kdbx::Group> tree = {
      G("Top", {}, {E({.title = "x", .user = "x", .password = bomb, .url = "x", .notes = "x", .uuid = 0})})};
  const std::string got = Resolve(tree, bomb);
  EXPECT_FALSE(got.empty());
  EXPECT_LE(got.size(), std::size_t{1} << 16);
}

}  // namespace
}  // namespace models
