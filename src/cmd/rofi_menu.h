// The launcher's menus over an open database: the entry listing with each row's info and meta, the
// field menu of one entry, and the entry or field that a call's info names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kdbx/entry.h"

namespace models {
class KeePassDB;
}

namespace cmd {

// What rofi handed over with a call, read from ROFI_RETV and ROFI_INFO.
struct LauncherCall {
  int retv = 0;
  std::optional<std::string> info;
  // A line for the listing's message, when this call shows the listing; set by us, never by rofi.
  std::string note;
};
// Only meaningful when UnderLauncher(); an unreadable ROFI_RETV counts as the first call.
LauncherCall ReadLauncherCall();

// The mode options above a listing: the hot keys on, and the message line. message goes above the
// rows; empty, the help line when wanted (with clear_message a blank one replaces any message an
// earlier call of the same menu left).
std::string ListingHead(std::string_view message, bool clear_message);
// Every entry as "<listed line>\0info\x1f<entry id>\x1fmeta\x1f<words>": the
// line as the bare listing prints it, the id as 32 hexadecimal digits, the words the entry's user
// name, URL and tags as stored, each left out when it is stored protected.
std::string ListingRows(const models::KeePassDB& db);

// The entry that info names (its id, 32 hexadecimal digits), preferring one whose listed line is
// line; none for an info that names no entry of db. Lives as long as db.
const kdbx::Entry* EntryByInfo(const models::KeePassDB& db, std::string_view info, std::string_view line);

// A row of the field menu that was picked: the entry and which of its values.
struct FieldPick {
  const kdbx::Entry* entry = nullptr;
  std::string key;  // the value's key; empty for the TOTP code
};
std::optional<FieldPick> FieldByInfo(const models::KeePassDB& db, std::string_view info);

// The field menu: a row per field (Title, UserName, Password, URL, Notes, each custom string, and
// the TOTP code with its seconds left when the entry has one), protected values masked, and a row
// back to the listing. Each row's info names its field, never its value.
std::string FieldPage(const models::KeePassDB& db, const kdbx::Entry& entry);

}  // namespace cmd
