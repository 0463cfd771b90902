// The rofi command: the launcher's script mode as a menu of every entry, with the master password
// cached in the kernel keyring between calls.
#include "cmd/rofi.h"

#include <iostream>
#include <string_view>

#include "base/bytes.h"
#include "base/text.h"
#include "models/database.h"
#include "models/key_file.h"
#include "models/path.h"
#include "util/clipboard.h"
#include "util/config.h"
#include "util/files.h"
#include "util/keyring.h"

namespace cmd {
namespace {

constexpr unsigned kDefaultCacheTimeout = 21600;

enum class Source { File, Keyring, Argument };

constexpr std::string_view kAskForPassword = "Enter Master Password";

// Seconds from the configuration key cache_timeout; 0 keeps the key until the user keyring goes.
// Anything but a plain non-negative number falls back to the default.
unsigned CacheTimeout() { return util::GetSeconds("cache_timeout", kDefaultCacheTimeout); }

// Frees what value holds now, which its wiping buffers wipe.
template <class T>
void Drop(T& value) {
  T gone = std::move(value);
}

}  // namespace

base::Status runRofi(const std::vector<std::string>& args) {
  models::Path query = models::QueryFromArgs(args);
  const std::string database = util::GetString("database");
  const std::string description = util::CacheDescription(database);

  // A key file that cannot be used is reported before the menu asks for a password.
  auto key = models::ReadKeyFile(util::GetString("keyfile"));
  if (!key) return base::Fail(key.error());

  // A password file written by hand still comes first; the program itself never writes one.
  base::SecureBytes password;
  Source source;
  if (auto file = util::ReadFile(util::ConfigDir + "pw")) {
    password = std::move(*file);
    source = Source::File;
  } else if (auto cached = util::LoadCachedPassword(description)) {
    password = std::move(*cached);
    source = Source::Keyring;
  } else if (args.size() == 1) {
    // The launcher cannot hand over an empty line: picking the menu's own question without typing
    // is the empty password, which a database with a key file and no password needs.
    password = base::ToSecure(*key && args.front() == kAskForPassword ? std::string_view() : args.front());
    source = Source::Argument;
  } else {
    std::cout << kAskForPassword << "\n";
    return {};
  }

  auto db = models::NewKeePassDB(database, password, models::KeyView(*key));
  if (!db) {
    // A cached password that no longer opens the file is forgotten, so the next call asks again;
    // a file that cannot be read at all says nothing about the password.
    if (source == Source::Keyring && !db.error().IsSystem()) util::DropCachedPassword(description);
    return base::Fail(db.error());
  }

  if (source == Source::Argument) {
    if (auto st = util::StoreCachedPassword(description, password, CacheTimeout()); !st) {
      std::cout << "Master password not cached: the kernel keyring is not available (" << st.error().message()
                << ")\n";
    }
    query.clear();  // the one argument was the password, not a path
  }

  if (query.empty()) {
    std::string out;
    for (const models::Path& p : db->GetAllEntriesFromRoot()) {
      out += models::PathText(p);
      out += '\n';
    }
    std::cout << out;
    return {};
  }

  auto entry = db->FindEntryFromRoot(query);
  if (!entry) return base::Fail(entry.error());
  // The clipboard keeper is a fork of this process: the one password is all it may find in it.
  const base::SecureBytes copied = base::ToSecure(entry->GetPassword());
  Drop(*entry);
  Drop(*db);
  Drop(*key);
  Drop(password);
  (void)util::WriteClipboard(base::AsText(copied), util::ClipTimeout());
  return {};
}

}  // namespace cmd
