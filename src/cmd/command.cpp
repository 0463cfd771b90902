// The command tree's parser, help renderer and suggestion search, shared by every command.
#include "cmd/command.h"

#include <algorithm>
#include <iostream>

#include "base/edit_distance.h"
#include "base/text.h"
#include "cmd/completion.h"

namespace cmd {
namespace {

// Sub-command names are padded to at least this width in command lists.
constexpr std::size_t kMinNamePadding = 11;

base::Error ParserError(std::string message) { return base::Error(base::ErrorKind::Other, std::move(message)); }

std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.pop_back();
  return s;
}

std::string Pad(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

bool ParseBool(std::string_view v, bool& out) {
  for (const char* t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (v == t) {
      out = true;
      return true;
    }
  }
  for (const char* f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (v == f) {
      out = false;
      return true;
    }
  }
  return false;
}

std::string FlagTitle(const Flag& f) { return std::string("-") + f.shorthand + ", --" + f.name; }

bool IsFlagWord(const std::string& a) { return a.size() > 1 && a[0] == '-'; }

struct FlagValues {
  bool help = false;
  bool version = false;
};

void SetFlag(const Flag& f, bool value, FlagValues& v) {
  if (f.name == "help") v.help = value;
  if (f.name == "version") v.version = value;
}

base::Status SetFromText(const Flag& f, std::string_view text, FlagValues& v) {
  bool value;
  if (!ParseBool(text, value)) {
    return base::Fail(ParserError("invalid argument " + base::Quote(text) + " for " + base::Quote(FlagTitle(f)) + " flag: must be true or false"));
  }
  SetFlag(f, value, v);
  return {};
}

// Reads every flag word before "--"; positional arguments were already set apart.
base::Result<FlagValues> ParseFlags(const Command& c, const std::vector<std::string>& words) {
  const std::vector<Flag> flags = c.Flags();
  FlagValues v;
  for (const std::string& a : words) {
    if (a == "--") break;
    if (!IsFlagWord(a)) continue;
    if (a[1] == '-') {
      std::string_view body = std::string_view(a).substr(2);
      if (body[0] == '-' || body[0] == '=') return base::Fail(ParserError("bad flag syntax: " + a));
      auto eq = body.find('=');
      std::string_view name = body.substr(0, eq);
      auto f = std::find_if(flags.begin(), flags.end(), [&](const Flag& x) { return x.name == name; });
      if (f == flags.end()) return base::Fail(ParserError("unknown flag: --" + std::string(name)));
      if (eq == std::string_view::npos) {
        SetFlag(*f, true, v);
      } else if (auto st = SetFromText(*f, body.substr(eq + 1), v); !st) {
        return base::Fail(st.error());
      }
      continue;
    }
    std::string_view shorts = std::string_view(a).substr(1);
    for (std::size_t i = 0; i < shorts.size(); ++i) {
      auto f = std::find_if(flags.begin(), flags.end(), [&](const Flag& x) { return x.shorthand == shorts[i]; });
      if (f == flags.end()) {
        // Name the whole character, also when it takes several bytes.
        std::size_t len = 1;
        while (i + len < shorts.size() && (static_cast<unsigned char>(shorts[i + len]) & 0xC0) == 0x80) ++len;
        return base::Fail(ParserError("unknown shorthand flag: '" + std::string(shorts.substr(i, len)) + "' in " + a));
      }
      if (i + 1 < shorts.size() && shorts[i + 1] == '=') {
        if (auto st = SetFromText(*f, shorts.substr(i + 2), v); !st) return base::Fail(st.error());
        break;
      }
      SetFlag(*f, true, v);
    }
  }
  return v;
}

// Reports on the error stream the way each kind of failure asks for, and hands the error on.
base::Status ReportWithHint(const Command& c, const base::Error& e) {
  c.Root().Err() << "Error: " << e.message() << "\n"
                 << "Run '" << c.Path() << " --help' for usage.\n";
  return base::Fail(e);
}

base::Status ReportWithUsage(const Command& c, const base::Error& e) {
  c.Root().Err() << "Error: " << e.message() << "\n" << UsageText(c) << "\n";
  return base::Fail(e);
}

base::Error UnknownCommand(const Command& c, const std::string& word) {
  std::string msg = "unknown command " + base::Quote(word) + " for " + base::Quote(c.Path());
  auto suggestions = Suggestions(c, word);
  if (!suggestions.empty()) {
    msg += "\n\nDid you mean this?\n";
    for (const auto& s : suggestions) msg += "\t" + s + "\n";
  }
  return ParserError(msg);
}

// The help command: shows the help of the command named by its arguments, the root's without.
base::Status RunHelp(const Command& self, const std::vector<std::string>& args) {
  const Command* target = &self.Root();
  for (const auto& word : args) {
    target = target->Child(word);
    if (!target) {
      std::string topic;
      for (const auto& w : args) topic += (topic.empty() ? "" : " ") + w;
      return base::Fail(ParserError("unknown help topic " + base::Quote(topic)));
    }
  }
  self.Out() << HelpText(*target);
  return {};
}

void AddDefaultCommands(Command& root) {
  if (root.children.empty()) return;
  if (!root.Child("help")) {
    root.Add(Command{
        .use = "help [command]",
        .short_text = "Help about any command",
        .long_text = "Shows the help of any command: type " + root.Name() + " help and the command's words.",
        .run = RunHelp,
    });
  }
  if (!root.Child("completion")) AddCompletionCommand(root);
}

}  // namespace

Command& Command::Add(Command child) {
  children.push_back(std::make_unique<Command>(std::move(child)));
  Command& c = *children.back();
  c.parent = this;
  for (auto& grandchild : c.children) grandchild->parent = &c;
  return c;
}

std::string Command::Name() const { return use.substr(0, use.find(' ')); }

std::string Command::Path() const { return parent ? parent->Path() + " " + Name() : Name(); }

const Command& Command::Root() const { return parent ? parent->Root() : *this; }

const Command* Command::Child(std::string_view name) const {
  for (const auto& c : children) {
    if (c->Name() == name) return c.get();
  }
  return nullptr;
}

std::vector<const Command*> Command::SortedChildren() const {
  std::vector<const Command*> out;
  for (const auto& c : children) out.push_back(c.get());
  std::sort(out.begin(), out.end(), [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return out;
}

std::vector<Flag> Command::Flags() const {
  std::vector<Flag> flags = {{"help", 'h', "help for " + Name()}};
  if (!version.empty()) flags.push_back({"version", 'v', "version for " + Name()});
  return flags;
}

std::ostream& Command::Out() const {
  const Command& r = Root();
  return r.out ? *r.out : std::cout;
}

std::ostream& Command::Err() const {
  const Command& r = Root();
  return r.err ? *r.err : std::cerr;
}

base::Status Execute(Command& root, const std::vector<std::string>& args) {
  AddDefaultCommands(root);

  // The leading words that name sub-commands choose the command; flags may stand anywhere.
  const Command* c = &root;
  std::vector<std::string> rest, positional;
  bool descending = true, after_dashes = false;
  for (const std::string& a : args) {
    if (after_dashes) {
      rest.push_back(a);
      positional.push_back(a);
    } else if (a == "--") {
      after_dashes = true;
      rest.push_back(a);
    } else if (IsFlagWord(a)) {
      rest.push_back(a);
    } else if (const Command* child = descending ? c->Child(a) : nullptr) {
      c = child;
    } else {
      descending = false;
      rest.push_back(a);
      positional.push_back(a);
    }
  }
  if (!c->run && !c->children.empty() && !positional.empty()) return ReportWithHint(*c, UnknownCommand(*c, positional[0]));

  auto flags = ParseFlags(*c, rest);
  if (!flags) return ReportWithUsage(*c, flags.error());
  if (flags->help) {
    c->Out() << HelpText(*c);
    return {};
  }
  if (flags->version) {
    c->Out() << c->Name() << " version " << c->version << "\n";
    return {};
  }
  if (c->no_args && !positional.empty()) return ReportWithUsage(*c, UnknownCommand(*c, positional[0]));
  if (!c->run) {
    c->Out() << HelpText(*c);
    return {};
  }
  if (auto st = c->run(*c, positional); !st) return ReportWithUsage(*c, st.error());
  return {};
}

std::string HelpText(const Command& c) {
  std::string text = TrimRight(c.long_text.empty() ? c.short_text : c.long_text);
  return (text.empty() ? "" : text + "\n\n") + UsageText(c);
}

std::string UsageText(const Command& c) {
  std::string s = "Usage:";
  if (c.run) s += "\n  " + (c.parent ? c.parent->Path() + " " : "") + c.use + " [flags]";
  if (!c.children.empty()) s += "\n  " + c.Path() + " [command]";
  s += "\n";

  if (!c.children.empty()) {
    std::size_t width = kMinNamePadding;
    for (const auto& child : c.children) width = std::max(width, child->Name().size());
    s += "\nAvailable Commands:\n";
    for (const Command* child : c.SortedChildren()) s += "  " + Pad(child->Name(), width) + " " + child->short_text + "\n";
  }

  std::vector<Flag> flags = c.Flags();
  std::size_t width = 0;
  for (const Flag& f : flags) width = std::max(width, FlagTitle(f).size());
  s += "\nFlags:\n";
  for (const Flag& f : flags) s += "  " + Pad(FlagTitle(f), width) + "   " + f.usage + "\n";

  if (!c.children.empty()) s += "\nUse \"" + c.Path() + " [command] --help\" for more information about a command.\n";
  return s;
}

std::vector<std::string> Suggestions(const Command& parent, std::string_view typed) {
  std::string word = base::ToLower(typed);
  std::vector<std::string> out;
  for (const Command* c : parent.SortedChildren()) {
    std::string name = base::ToLower(c->Name());
    if (base::EditDistance(word, name) <= 2 || name.starts_with(word)) out.push_back(c->Name());
  }
  return out;
}

}  // namespace cmd
