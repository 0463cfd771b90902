// Auto-type sequences: where an entry's sequence comes from, and the parser as one table of
// sequences with the steps they type and one of sequences refused whole with their message.
#include "models/autotype.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace models {
namespace {

using Values = std::vector<std::pair<std::string, std::string>>;

// Fields keep the order of values. The one uuid byte fills the whole UUID, so two entries built
// apart with the same byte count as the same entry: AutoTypeSequence is handed a fresh entry and
// has to find its group through that match.
kdbx::Entry EntryWith(const Values& values, uint8_t uuid = 0x11, std::string sequence = "", bool enabled = true) {
  kdbx::Entry e;
  for (const auto& [k, v] : values) e.Values.push_back({k, {base::ToSecure(v), {}}});
  e.UUID.bytes.fill(uuid);
  e.AutoType.Enabled.Bool = enabled;
  e.AutoType.DefaultSequence = std::move(sequence);
  return e;
}

// An empty sequence leaves the choice to the groups above. The enable argument has three states,
// not two: nullopt means that the group says nothing and inherits.
kdbx::Group GroupOf(std::string name, std::string sequence, std::optional<bool> enable, std::vector<kdbx::Group> groups,
                    std::vector<kdbx::Entry> entries) {
  kdbx::Group g;
  g.Name = std::move(name);
  g.DefaultAutoTypeSequence = std::move(sequence);
  // The second member tells whether the first one counts: nullopt gives {false, false}, an
  // explicit false gives {false, true}. Without it an unset group would look like one that turns
  // auto-type off.
  g.EnableAutoType = {enable.value_or(false), enable.has_value()};
  g.Groups = std::move(groups);
  g.Entries = std::move(entries);
  return g;
}

// The plan as one line: texts as they stand, keys and delays in angle brackets.
std::string Render(const util::TypingPlan& plan) {
  // Indexed by the numeric value of the step's key, so the names must stay in the order of that
  // enum, and a new key needs its name here or the lookup reads past the array.
  static const char* const kKeyNames[] = {"TAB", "ENTER", "SPACE", "BACKSPACE", "UP", "DOWN", "LEFT", "RIGHT"};
  std::string out;
  for (const util::TypingStep& s : plan) {
    switch (s.kind) {
      // The brackets show where one text step ends. "{TITLE} at {URL}" must come out as a single
      // pair, which proves that literal text and field values are joined into one step.
      case util::TypingStep::Kind::Text: out += "[" + std::string(base::AsText(s.text)) + "]"; break;
      case util::TypingStep::Kind::Key: out += "<" + std::string(kKeyNames[static_cast<int>(s.key)]) + ">"; break;
      case util::TypingStep::Kind::Delay: out += "<DELAY " + std::to_string(s.milliseconds) + ">"; break;
      case util::TypingStep::Kind::KeyDelay: out += "<KEYDELAY " + std::to_string(s.milliseconds) + ">"; break;
    }
  }
  return out;
}

// The values are picked to trip the parser. The password contains {ENTER}, ~ and ^v, which must be
// typed as they stand, since a field's value is not parsed again as a sequence. Two fields differ
// by case alone, and Alias holds a reference that needs a tree to resolve.
const kdbx::Entry& Alice() {
  static const kdbx::Entry e = EntryWith({{"Title", "Mail"},
                                          {"UserName", "alice"},
                                          {"Password", "s3cr{ENTER}~^v"},
                                          {"URL", "https://mail.example"},
                                          {"Notes", "one\ntwo"},
                                          {"PIN", "äß é"},
                                          {"alias", "lower-case alias"},
                                          {"Alias", "{REF:U@T:Mail}"}});
  return e;
}

TEST(AutoTypeTest, ResolvesSequencesIntoSteps) {
  // Each pair is a sequence and its rendered plan. In the escape row, {{} types an opening brace
  // and {}} a closing one, while the bare {} is refused in the table further down. "{DELAY 250}"
  // is a pause at that point, but "{delay=40}" gives a KeyDelay step. The limit of 10000 ms is
  // inclusive.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string(kDefaultAutoTypeSequence), "[alice]<TAB>[s3cr{ENTER}~^v]<ENTER>"},
      {"{username}{Tab}{PASSWORD}~", "[alice]<TAB>[s3cr{ENTER}~^v]<ENTER>"},
      {"{TITLE} at {URL}{SPACE}{NOTES}", "[Mail at https://mail.example]<SPACE>[one\ntwo]"},
      {"pin: {S:PIN}!", "[pin: äß é!]"},
      {"{S:Alias}", "[alice]"},
      // As KeePass 2 reads them: without case, though the field of the exact name comes first.
      {"{S:pin}", "[äß é]"},
      {"{S:alias}", "[lower-case alias]"},
      {"{S:ALIAS}", "[lower-case alias]"},
      {"{BS}{BACKSPACE}{UP}{DOWN}{LEFT}{RIGHT}", "<BACKSPACE><BACKSPACE><UP><DOWN><LEFT><RIGHT>"},
      {"{{}{}}{+}{^}{%}{~}", "[{}+^%~]"},
      {"(a)[b]", "[(a)[b]]"},
      {"{DELAY 250}a{delay=40}b{DELAY 0}", "<DELAY 250>[a]<KEYDELAY 40>[b]<DELAY 0>"},
      {"{DELAY 10000}", "<DELAY 10000>"},
      {"", ""},
  };
  // Alice has to be in the tree herself: {S:Alias} yields {REF:U@T:Mail}, which is looked up by
  // title and finds her own entry, so "alice" is typed.
  const std::vector<kdbx::Group> tree{GroupOf("Root", "", std::nullopt, {}, {Alice()})};
  for (const auto& [sequence, steps] : cases) {
    auto plan = ResolveAutoType(tree, Alice(), sequence);
    ASSERT_TRUE(plan) << sequence << ": " << plan.error().message();
    EXPECT_EQ(Render(*plan), steps) << sequence;
  }
}

TEST(AutoTypeTest, TypesTheCurrentTotp) {
  // The code changes with the clock, so its shape is checked and not its value. Asking for 8
  // digits instead of the usual 6 shows that the parameter of the URL is honoured.
  const kdbx::Entry e = EntryWith({{"UserName", "u"}, {"otp", "otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=8"}});
  auto plan = ResolveAutoType({}, e, "{USERNAME}{TAB}{TOTP}");
  ASSERT_TRUE(plan) << plan.error().message();
  ASSERT_EQ(plan->size(), 3u);
  const std::string code(base::AsText((*plan)[2].text));
  EXPECT_EQ(code.size(), 8u);
  EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << code;
}

TEST(AutoTypeTest, RefusesTheWholeSequenceNamingThePart) {
  // The quoted part is the smallest piece at fault. A modifier takes along what it would apply to:
  // the next character in "^v", the placeholder in "+{TAB}x" (without the x), the parentheses in
  // "%(ab)". The 23-digit delay does not fit 64 bits and must still be reported as too long, not
  // as a bad number.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{USERNAME}^v", "auto-type: \"^v\" holds a modifier key (+, ^ or %), which is not supported, nothing was typed"},
      {"+{TAB}x", "auto-type: \"+{TAB}\" holds a modifier key (+, ^ or %), which is not supported, nothing was typed"},
      {"%(ab)", "auto-type: \"%(ab)\" holds a modifier key (+, ^ or %), which is not supported, nothing was typed"},
      {"{CLEARFIELD}{USERNAME}", "auto-type: \"{CLEARFIELD}\" is not supported, nothing was typed"},
      {"{TAB 3}", "auto-type: \"{TAB 3}\" is not supported, nothing was typed"},
      {"{}", "auto-type: \"{}\" is not supported, nothing was typed"},
      {"{USERNAME}{PASSWORD", "auto-type: \"{PASSWORD\" is not closed, nothing was typed"},
      {"a}b", "auto-type: \"}\" closes no placeholder, nothing was typed"},
      {"{DELAY x}", "auto-type: \"{DELAY x}\" needs a number of milliseconds, nothing was typed"},
      {"{DELAY=}", "auto-type: \"{DELAY=}\" needs a number of milliseconds, nothing was typed"},
      {"{DELAY 10001}", "auto-type: \"{DELAY 10001}\" is longer than 10000 ms, nothing was typed"},
      {"{DELAY=99999999999999999999999}", "auto-type: \"{DELAY=99999999999999999999999}\" is longer than 10000 ms, nothing was typed"},
      {"{S:pine}", "auto-type: \"{S:pine}\" names a field that the entry does not have, nothing was typed"},
      {"{TOTP}", "auto-type: \"{TOTP}\" cannot be typed: the entry has no TOTP set up, nothing was typed"},
  };
  for (const auto& [sequence, message] : cases) {
    auto plan = ResolveAutoType({}, Alice(), sequence);
    ASSERT_FALSE(plan) << sequence;
    EXPECT_EQ(plan.error().message(), message);
  }
}

TEST(AutoTypeTest, TakesTheSequenceFromTheEntryOrTheGroupsAbove) {
  // Sequence and switch are inherited separately. Entry 0x06 is enabled again by "Back on", yet
  // finds no sequence there or in "Off" and takes the one of "Root". Entry 0x05 is stopped by
  // "Off", and the error names that group, not "Inherits", where the entry lives.
  const std::vector<kdbx::Group> tree{GroupOf(
      "Root", "{PASSWORD}{ENTER}", std::nullopt,
      {GroupOf("Plain", "", std::nullopt, {}, {EntryWith({}, 0x01)}),
       GroupOf("Own", "{USERNAME}", std::nullopt, {},
               {EntryWith({}, 0x02, "{TITLE}"), EntryWith({}, 0x03), EntryWith({}, 0x04, "", false)}),
       GroupOf("Off", "", false,
               {GroupOf("Inherits", "", std::nullopt, {}, {EntryWith({}, 0x05)}),
                GroupOf("Back on", "", true, {}, {EntryWith({}, 0x06)})},
               {})},
      {})};
  struct Case {
    uint8_t uuid;
    std::string sequence_or_error;
    std::string own_sequence = "";
    bool enabled = true;
  };
  const std::vector<Case> cases = {
      {0x01, "{PASSWORD}{ENTER}"},
      {0x02, "{TITLE}", "{TITLE}"},
      {0x03, "{USERNAME}"},
      {0x04, "auto-type is disabled for this entry", "", false},
      {0x05, "auto-type is disabled in the group \"Off\""},
      {0x06, "{PASSWORD}{ENTER}"},
      {0x7f, std::string(kDefaultAutoTypeSequence)},  // in no group
  };
  for (const Case& c : cases) {
    // The entry's own settings appear both in the tree and in the table, so a change to one copy
    // belongs in the other as well.
    auto sequence = AutoTypeSequence(tree, EntryWith({}, c.uuid, c.own_sequence, c.enabled));
    EXPECT_EQ(sequence ? *sequence : sequence.error().message(), c.sequence_or_error) << int(c.uuid);
  }
  const std::vector<kdbx::Group> bare{GroupOf("Root", "", std::nullopt, {}, {EntryWith({}, 0x01)})};
  EXPECT_EQ(AutoTypeSequence(bare, EntryWith({}, 0x01)).value(), kDefaultAutoTypeSequence);

  auto plan = AutoTypePlan(bare, EntryWith({{"UserName", "u"}, {"Password", "p"}}, 0x01));
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(Render(*plan), "[u]<TAB>[p]<ENTER>");
  // Plain text is not parsed: the placeholder and the tilde come out as characters in one step.
  EXPECT_EQ(Render(TypeTextPlan(base::ToSecure("{TAB}~"))), "[{TAB}~]");
}

}  // namespace
}  // namespace models
