// Carrying out the launcher's actions on one entry: what each needs is taken from the open
// database first, and done once the database and every other secret are gone.
#pragma once

#include <string>

#include "base/bytes.h"
#include "base/errors.h"
#include "cmd/rofi_actions.h"
#include "kdbx/entry.h"

namespace models {
class KeePassDB;
}

namespace cmd {

// An action ready to be done without the database: the text to copy or the URL to open.
struct Deed {
  Action action = Action::kNone;
  base::SecureBytes text;
  std::string what;  // what the text is, as a failed copy names it ("password", "user name", …)
};

// What the action needs from the entry, every value resolved like the password. Fails with one
// line when it cannot be done (no URL, a refused URL, no TOTP set up, no typing tool); nothing has
// been touched then. Fields and None are not deeds.
base::Result<Deed> PrepareDeed(const models::KeePassDB& db, const kdbx::Entry& entry, Action action);
// Copying one value of the entry (key), or its current TOTP code (key empty).
base::Result<Deed> PrepareFieldCopy(const models::KeePassDB& db, const kdbx::Entry& entry, const std::string& key);

// Does it: a copy goes through the clipboard keeper (so clip_timeout applies), a URL to xdg-open.
// Forks for the copy: call once the database and the master password are wiped.
base::Status CarryOut(const Deed& deed);

}  // namespace cmd
