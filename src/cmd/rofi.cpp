// The rofi command: the launcher's script mode as a menu of every entry, with the master password
// cached in the kernel keyring between calls.
#include "cmd/rofi.h"

#include <iostream>

#include "base/bytes.h"
#include "base/text.h"
#include "cmd/rofi_setup.h"
#include "models/database.h"
#include "models/path.h"
#include "util/clipboard.h"
#include "util/config.h"
#include "util/files.h"
#include "util/keyring.h"

namespace cmd {
namespace {

constexpr unsigned kDefaultCacheTimeout = 21600;
constexpr int64_t kMaxCacheTimeout = 999999999;

enum class Source { File, Keyring, Argument };

// Seconds from the configuration key cache_timeout; 0 keeps the key until the user keyring goes.
// Anything but a plain non-negative number falls back to the default.
unsigned CacheTimeout() {
  const std::string text = util::GetString("cache_timeout");
  auto value = base::ParseDecimal(text);
  const bool signed_text = !text.empty() && (text[0] == '+' || text[0] == '-');
  if (!value || signed_text || *value > kMaxCacheTimeout) return kDefaultCacheTimeout;
  return static_cast<unsigned>(*value);
}

}  // namespace

base::Status runRofi(const std::vector<std::string>& args) {
  // Only a first run from the launcher gets here without a database: the start-up had no terminal
  // to ask on. Until a path is saved, the one argument is a path, never the master password.
  if (util::GetString("database").empty()) {
    auto saved = AskDatabaseInMenu(args);
    if (!saved) return base::Fail(saved.error());
    if (!*saved) return {};
    return runRofi({});
  }

  models::Path query = models::QueryFromArgs(args);
  const std::string database = util::GetString("database");
  const std::string description = util::CacheDescription(database);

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
    password = base::ToSecure(args.front());
    source = Source::Argument;
  } else {
    std::cout << "Enter Master Password\n";
    return {};
  }

  auto db = models::NewKeePassDB(database, password);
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
      out += models::ListedLine(p);
      out += '\n';
    }
    std::cout << out;
    return {};
  }

  auto entry = db->FindEntryFromRoot(query);
  // A name that holds "/" or a control character cannot be named by a path split at "/"; the line
  // that the listing printed for it still names it.
  if (!entry) entry = db->FindEntryByLine(models::PathText(query));
  if (!entry) return base::Fail(entry.error());
  (void)util::WriteClipboard(base::AsText(db->PasswordOf(*entry)));
  return {};
}

}  // namespace cmd
