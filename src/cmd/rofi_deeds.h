// Carrying out the launcher's actions on one entry: what each needs is taken from the open
// database first, and done once the database and every other secret are gone.
#pragma once

#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/errors.h"
#include "cmd/rofi_actions.h"
#include "kdbx/entry.h"
#include "util/typist.h"

namespace models {
class KeePassDB;
}

namespace cmd {

// An action ready to be done without the database.
struct Deed {
  Action action = Action::kNone;
  base::SecureBytes text;  // what a copy copies, the URL to open
  std::string what;        // what the text is, as a failed copy names it ("password", "user name", …)
  std::optional<util::Typist> typist;  // for the typing actions, with their plan
  util::TypingPlan plan;
};

// What the action needs from the entry, every value resolved like the password. Fails with one
// line when it cannot be done (no URL, a refused URL, no TOTP set up, no typing tool, a sequence
// that cannot be typed whole); nothing has been touched then. kFields and kNone are not deeds.
base::Result<Deed> PrepareDeed(const models::KeePassDB& db, const kdbx::Entry& entry, Action action);
// Copying one value of the entry (key), or its current TOTP code (key empty).
base::Result<Deed> PrepareFieldCopy(const models::KeePassDB& db, const kdbx::Entry& entry, const std::string& key);

// Does it: a copy goes through the clipboard keeper (so clip_timeout applies), a URL to xdg-open,
// typing to a detached helper that waits for the launcher (ROFI_OUTSIDE, else this process's parent) to
// end. Forks
// for the copy and the typing: call once the database and the master password are wiped.
base::Status CarryOut(const Deed& deed);

// The field menu's line for the entry's TOTP code: the code and its seconds left, or why there is
// none; nothing for an entry without TOTP settings.
std::optional<std::string> TotpLine(const models::KeePassDB& db, const kdbx::Entry& entry);

}  // namespace cmd
