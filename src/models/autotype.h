// Auto-type: which keystroke sequence an entry has, and that sequence resolved into typing steps.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/errors.h"
#include "kdbx/entry.h"
#include "kdbx/group.h"
#include "util/typist.h"

namespace models {

// The sequence typed for an entry when none is asked for.
inline constexpr std::string_view kDefaultAutoTypeSequence = "{USERNAME}{TAB}{PASSWORD}{ENTER}";

// The entry's own AutoType DefaultSequence; else the DefaultAutoTypeSequence of its group, then of
// each group above it; else kDefaultAutoTypeSequence. The entry is found in groups by its UUID.
// Fails when auto-type is disabled on the entry or on the nearest group that decides
// (EnableAutoType false), naming which.
base::Result<std::string> AutoTypeSequence(std::span<const kdbx::Group> groups, const kdbx::Entry& entry);

// The sequence parsed and every placeholder resolved for the entry, as steps to type. Placeholders
// ({USERNAME}, {PASSWORD}, {TITLE}, {URL}, {NOTES}, {TOTP}, {S:Field}) become text resolved like
// the password; {TAB}, {ENTER} and ~, {SPACE}, {BACKSPACE} or {BS} and the arrows become keys;
// {DELAY n} pauses n ms and {DELAY=n} sets the pause between keystrokes; {{}, {}}, {+}, {^}, {%}
// and {~} are the characters themselves; names in braces ignore case, and {S:Field} takes the field
// of that exact name, else the first whose name differs only in case. Anything else (modifiers
// such as ^v, {CLEARFIELD}, an unclosed brace) refuses the whole sequence with one line naming the
// part, before anything is typed; so does a {TOTP} that cannot be computed.
base::Result<util::TypingPlan> ResolveAutoType(std::span<const kdbx::Group> groups, const kdbx::Entry& entry,
                                               std::string_view sequence);

// AutoTypeSequence, then ResolveAutoType.
base::Result<util::TypingPlan> AutoTypePlan(std::span<const kdbx::Group> groups, const kdbx::Entry& entry);

// One text typed as it stands (a user name, a password, a code): no placeholder or key in it.
util::TypingPlan TypeTextPlan(base::SecureBytes text);

}  // namespace models
