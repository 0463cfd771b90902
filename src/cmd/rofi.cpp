// The rofi command: the launcher's script mode as a menu of every entry, with the master password
// cached in the kernel keyring between calls.
#include "cmd/rofi.h"

#include <iostream>

#include "base/bytes.h"
#include "base/text.h"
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
      out += models::PathText(p);
      out += '\n';
    }
    std::cout << out;
    return {};
  }

  auto entry = db->FindEntryFromRoot(query);
  if (!entry) return base::Fail(entry.error());
  // The launcher shows only what is printed: a copy that fails must say so, or the user pastes
  // whatever the clipboard held before.
  if (auto copied = util::WriteClipboard(entry->GetPassword()); !copied) {
    return base::Fail(copied.error().Wrap("password not copied: "));
  }
  return {};
}

}  // namespace cmd
