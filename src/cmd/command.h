// Commands and flags as data, with the one parser, help renderer and suggestion search they share.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace cmd {

struct Command;
// A run operation gets its command record and the positional arguments; an error ends the command.
using RunFn = base::Status (*)(const Command& self, const std::vector<std::string>& args);

// A boolean flag, written --name or -c.
struct Flag {
  std::string name;
  char shorthand;
  std::string usage;
};

// One node of the command tree. Records are built once and live for the whole process.
struct Command {
  std::string use{};         // the command word, optionally followed by a synopsis of its arguments
  std::string short_text{};  // one line, shown in command lists
  std::string long_text{};   // shown by help in place of short_text when set
  RunFn run = nullptr;       // none: the command only groups sub-commands, and shows its help
  std::string version{};     // set on the root only; adds the version flag
  bool no_args = false;      // positional arguments are an error
  std::vector<std::unique_ptr<Command>> children{};
  Command* parent = nullptr;
  std::ostream* out = nullptr;  // root only: help, version and scripts (standard output if unset)
  std::ostream* err = nullptr;  // root only: the parser's reports (standard error if unset)

  Command& Add(Command child);
  std::string Name() const;
  std::string Path() const;  // the command words from the root, separated by spaces
  const Command& Root() const;
  const Command* Child(std::string_view name) const;
  std::vector<const Command*> SortedChildren() const;
  std::vector<Flag> Flags() const;  // help, and version where a version text is set; by name
  std::ostream& Out() const;
  std::ostream& Err() const;
};

// Parses args (without the program's name) against the tree, adding the help and completion
// commands to a root with sub-commands first, and runs the chosen command. Help and version go
// to Out(); a failure is reported on Err() with its usage hint and returned.
base::Status Execute(Command& root, const std::vector<std::string>& args);

// The help of a command: its description, then its usage text.
std::string HelpText(const Command& c);
// Usage line, sub-command list, flags and the pointer to per-command help.
std::string UsageText(const Command& c);
// Visible sub-commands of parent whose names are within two edits of typed or begin with it,
// case ignored, in name order.
std::vector<std::string> Suggestions(const Command& parent, std::string_view typed);

}  // namespace cmd
