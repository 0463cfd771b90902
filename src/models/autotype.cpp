// Auto-type sequences: found on the entry or up its groups, then parsed and resolved into typing
// steps in one pass that refuses the whole sequence at its first unsupported part.
#include "models/autotype.h"

#include <optional>
#include <vector>

#include "base/text.h"
#include "models/references.h"
#include "models/totp.h"

namespace models {
namespace {

// KeePassXC refuses delays above ten seconds; so do we, so that a slip of the keyboard in a
// sequence cannot hold a typist for hours.
constexpr unsigned kMaxDelayMs = 10000;

base::Error Refused(std::string_view part, std::string_view why) {
  return base::Error(base::ErrorKind::Other,
                     "auto-type: " + base::Quote(part) + " " + std::string(why) + ", nothing was typed");
}

// The groups from a top group down to the one holding the entry (found by UUID); empty when it is
// in none of them.
bool FindPath(const kdbx::Group& group, const kdbx::UUID& uuid, std::vector<const kdbx::Group*>& path) {
  path.push_back(&group);
  for (const kdbx::Entry& e : group.Entries) {
    if (e.UUID.bytes == uuid.bytes) return true;
  }
  for (const kdbx::Group& child : group.Groups) {
    if (FindPath(child, uuid, path)) return true;
  }
  path.pop_back();
  return false;
}

std::vector<const kdbx::Group*> GroupsAbove(std::span<const kdbx::Group> groups, const kdbx::Entry& entry) {
  std::vector<const kdbx::Group*> path;
  for (const kdbx::Group& g : groups) {
    if (FindPath(g, entry.UUID, path)) break;
  }
  return path;
}

struct Placeholder {
  std::string_view name;
  std::string_view field;
};
constexpr Placeholder kFields[] = {
    {"username", "UserName"}, {"password", "Password"}, {"title", "Title"}, {"url", "URL"}, {"notes", "Notes"},
};

struct KeyName {
  std::string_view name;
  util::TypedKey key;
};
constexpr KeyName kKeys[] = {
    {"tab", util::TypedKey::Tab},
    {"enter", util::TypedKey::Enter},
    {"space", util::TypedKey::Space},
    {"backspace", util::TypedKey::Backspace},
    {"bs", util::TypedKey::Backspace},
    {"up", util::TypedKey::Up},
    {"down", util::TypedKey::Down},
    {"left", util::TypedKey::Left},
    {"right", util::TypedKey::Right},
};

// Builds the plan, joining neighbouring texts so that each runs the typing tool once.
class PlanBuilder {
 public:
  void Text(std::string_view text) {
    if (text.empty()) return;
    if (plan_.empty() || plan_.back().kind != util::TypingStep::Kind::Text) plan_.push_back({});
    plan_.back().text.insert(plan_.back().text.end(), text.begin(), text.end());
  }
  void Key(util::TypedKey key) { plan_.push_back({util::TypingStep::Kind::Key, {}, key, 0}); }
  void Delay(util::TypingStep::Kind kind, unsigned ms) { plan_.push_back({kind, {}, util::TypedKey::Tab, ms}); }
  util::TypingPlan Take() { return std::move(plan_); }

 private:
  util::TypingPlan plan_;
};

// "{DELAY n}" or "{DELAY=n}" (inner is what stands between the braces).
std::optional<base::Result<util::TypingStep>> ParseDelay(std::string_view part, std::string_view inner) {
  const std::string lower = base::AsciiLower(inner);
  util::TypingStep::Kind kind;
  if (lower.starts_with("delay ")) {
    kind = util::TypingStep::Kind::Delay;
  } else if (lower.starts_with("delay=")) {
    kind = util::TypingStep::Kind::KeyDelay;
  } else {
    return std::nullopt;
  }
  const std::string_view digits = inner.substr(6);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return base::Fail(Refused(part, "needs a number of milliseconds"));
  }
  const auto n = base::ParseDecimal(digits);  // only digits: fails only beyond 64 bits
  if (!n || *n > kMaxDelayMs) return base::Fail(Refused(part, "is longer than 10000 ms"));
  return util::TypingStep{kind, {}, util::TypedKey::Tab, static_cast<unsigned>(*n)};
}

class SequenceResolver {
 public:
  SequenceResolver(std::span<const kdbx::Group> groups, const kdbx::Entry& entry) : groups_(groups), entry_(entry) {}

  base::Result<util::TypingPlan> Resolve(std::string_view sequence) {
    PlanBuilder plan;
    std::size_t i = 0;
    while (i < sequence.size()) {
      const char c = sequence[i];
      if (c == '{') {
        // "{}}" is the one placeholder whose name holds the closing brace.
        const std::size_t close = sequence.substr(i, 3) == "{}}" ? i + 2 : sequence.find('}', i + 1);
        if (close == std::string_view::npos) return base::Fail(Refused(sequence.substr(i), "is not closed"));
        const std::string_view part = sequence.substr(i, close - i + 1);
        if (auto ok = Braced(part, plan); !ok) return base::Fail(ok.error());
        i = close + 1;
      } else if (c == '~') {
        plan.Key(util::TypedKey::Enter);
        ++i;
      } else if (c == '+' || c == '^' || c == '%') {
        return base::Fail(Refused(ModifiedPart(sequence, i), "holds a modifier key (+, ^ or %), which is not supported"));
      } else if (c == '}') {
        return base::Fail(Refused("}", "closes no placeholder"));
      } else {
        const std::size_t next = sequence.find_first_of("{}~+^%", i);
        plan.Text(sequence.substr(i, next == std::string_view::npos ? std::string_view::npos : next - i));
        i = next == std::string_view::npos ? sequence.size() : next;
      }
    }
    return plan.Take();
  }

 private:
  // A modifier and what it applies to: the next character, placeholder or group in parentheses.
  static std::string_view ModifiedPart(std::string_view sequence, std::size_t at) {
    std::size_t end = at + 1;
    while (end < sequence.size() && (sequence[end] == '+' || sequence[end] == '^' || sequence[end] == '%')) ++end;
    if (end < sequence.size()) {
      const char opener = sequence[end];
      const std::size_t close = opener == '{' ? sequence.find('}', end + 1) : opener == '(' ? sequence.find(')', end) : end;
      end = close == std::string_view::npos ? sequence.size() : close + 1;
    }
    return sequence.substr(at, end - at);
  }

  base::Status Braced(std::string_view part, PlanBuilder& plan) {
    const std::string_view inner = part.substr(1, part.size() - 2);
    if (inner.size() == 1 && std::string_view("{}+^%~").find(inner[0]) != std::string_view::npos) {
      plan.Text(inner);
      return {};
    }
    const std::string name = base::AsciiLower(inner);
    for (const Placeholder& p : kFields) {
      if (name == p.name) {
        plan.Text(base::AsText(Value(p.field)));
        return {};
      }
    }
    for (const KeyName& k : kKeys) {
      if (name == k.name) {
        plan.Key(k.key);
        return {};
      }
    }
    if (name == "totp") {
      auto code = CurrentTotp(groups_, entry_);
      if (!code) return base::Fail(Refused(part, "cannot be typed: " + code.error().message()));
      plan.Text(base::AsText(code->code));
      return {};
    }
    if (name.starts_with("s:")) {
      const kdbx::ValueData* field = FieldNamed(inner.substr(2));
      if (field == nullptr) return base::Fail(Refused(part, "names a field that the entry does not have"));
      plan.Text(base::AsText(Value(field->Key)));
      return {};
    }
    if (auto delay = ParseDelay(part, inner)) {
      if (!*delay) return base::Fail(delay->error());
      plan.Delay((*delay)->kind, (*delay)->milliseconds);
      return {};
    }
    return base::Fail(Refused(part, "is not supported"));
  }

  // The field that {S:name} names: the one of exactly that name, else (as KeePass 2 reads its
  // placeholders without case) the first whose name differs from it only in case.
  const kdbx::ValueData* FieldNamed(std::string_view name) const {
    if (const kdbx::ValueData* exact = entry_.Get(name)) return exact;
    const std::string folded = base::ToLower(name);
    for (const kdbx::ValueData& v : entry_.Values) {
      if (base::ToLower(v.Key) == folded) return &v;
    }
    return nullptr;
  }

  base::SecureBytes Value(std::string_view field) const {
    return ResolveReferences(groups_, entry_.GetContent(field));
  }

  std::span<const kdbx::Group> groups_;
  const kdbx::Entry& entry_;
};

}  // namespace

base::Result<std::string> AutoTypeSequence(std::span<const kdbx::Group> groups, const kdbx::Entry& entry) {
  if (!entry.AutoType.Enabled.Bool) {
    return base::Fail(base::ErrorKind::Other, "auto-type is disabled for this entry");
  }
  const std::vector<const kdbx::Group*> above = GroupsAbove(groups, entry);
  // The nearest group that says either way decides; null means "as the group above".
  for (auto g = above.rbegin(); g != above.rend(); ++g) {
    if (!(*g)->EnableAutoType.Valid) continue;
    if (!(*g)->EnableAutoType.Bool) {
      return base::Fail(base::ErrorKind::Other, "auto-type is disabled in the group " + base::Quote((*g)->Name));
    }
    break;
  }
  if (!entry.AutoType.DefaultSequence.empty()) return entry.AutoType.DefaultSequence;
  for (auto g = above.rbegin(); g != above.rend(); ++g) {
    if (!(*g)->DefaultAutoTypeSequence.empty()) return (*g)->DefaultAutoTypeSequence;
  }
  return std::string(kDefaultAutoTypeSequence);
}

base::Result<util::TypingPlan> ResolveAutoType(std::span<const kdbx::Group> groups, const kdbx::Entry& entry,
                                               std::string_view sequence) {
  return SequenceResolver(groups, entry).Resolve(sequence);
}

base::Result<util::TypingPlan> AutoTypePlan(std::span<const kdbx::Group> groups, const kdbx::Entry& entry) {
  auto sequence = AutoTypeSequence(groups, entry);
  if (!sequence) return base::Fail(sequence.error());
  return ResolveAutoType(groups, entry, *sequence);
}

util::TypingPlan TypeTextPlan(base::SecureBytes text) {
  util::TypingPlan plan;
  plan.push_back({util::TypingStep::Kind::Text, std::move(text), util::TypedKey::Tab, 0});
  return plan;
}

}  // namespace models
