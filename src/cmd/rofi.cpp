// The rofi command: the launcher's script mode as a menu of every entry, with the master password
// and the transformed key cached in the kernel keyring between calls.
#include "cmd/rofi.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "base/text.h"
#include "cmd/launcher_argument.h"
#include "cmd/rofi_pinentry.h"
#include "cmd/rofi_setup.h"
#include "models/database.h"
#include "models/key_file.h"
#include "models/narrowing.h"
#include "models/path.h"
#include "util/clipboard.h"
#include "util/config.h"
#include "util/files.h"
#include "util/keyring.h"

namespace cmd {
namespace {

constexpr unsigned kDefaultCacheTimeout = 21600;
constexpr size_t kFingerprintSize = 32;
constexpr std::string_view kAskForPassword = "Enter Master Password";

// Seconds from the configuration key cache_timeout; 0 keeps the cache until the user keyring goes.
// Anything but a plain non-negative number falls back to the default.
unsigned CacheTimeout() { return util::GetSeconds("cache_timeout", kDefaultCacheTimeout); }

// The configuration key cache_password: only YAML's false words keep the master password itself
// out of the cache (the transformed key is cached all the same).
bool CachePassword() {
  const std::string text = base::AsciiLower(util::GetString("cache_password"));
  return text != "false" && text != "no" && text != "off";
}

// A transformed key as the keyring keeps it: the fingerprint, then the key.
base::SecureBytes Record(const models::DerivedKey& derived) {
  base::SecureBytes record(derived.fingerprint.begin(), derived.fingerprint.end());
  record.insert(record.end(), derived.key.begin(), derived.key.end());
  return record;
}

std::optional<models::DerivedKey> FromRecord(const std::optional<base::SecureBytes>& record) {
  if (!record || record->size() <= kFingerprintSize) return std::nullopt;
  models::DerivedKey derived;
  std::copy_n(record->begin(), kFingerprintSize, derived.fingerprint.begin());
  derived.key.assign(record->begin() + kFingerprintSize, record->end());
  return derived;
}

std::optional<base::ByteView> ViewOf(const std::optional<base::SecureBytes>& b) {
  if (!b) return std::nullopt;
  return base::ByteView(*b);
}

// The one argument, which may be the master password: as taken out of argv at start, or (when the
// command line had another form) as the parser passed it on.
std::optional<base::SecureBytes> OneArgument(const std::vector<std::string>& args) {
  if (args.size() != 1) return std::nullopt;
  if (auto taken = TakenLauncherArgument()) return taken;
  return base::ToSecure(args.front());
}

// What there is to copy once the launcher is served: nothing, or an entry's password.
using Pick = std::optional<base::SecureBytes>;

// An empty query prints every entry's path; any other gives the password of the entry that it
// names exactly (or, failing that, whose printed line it is) to be copied, and prints nothing.
base::Result<Pick> Serve(const models::KeePassDB& db, const models::Path& query) {
  // An empty menu would look like a failure to load: say why there is nothing to pick.
  if (!models::HasEntries(db)) {
    if (!query.empty()) return base::Fail(models::ErrNoEntries());
    std::cout << models::ErrNoEntries().message() << "\n";
    return Pick();
  }
  if (query.empty()) {
    std::cout << db.GetListingText();
    return Pick();
  }
  auto entry = db.FindEntryFromRoot(query);
  // A name that holds "/" or a control character cannot be named by a path split at "/"; the line
  // that the listing printed for it still names it.
  if (!entry) entry = db.FindEntryByLine(models::PathText(query));
  if (!entry) return base::Fail(entry.error());
  return Pick(db.PasswordOf(*entry));
}

// Whether the master password is asked for through pinentry instead of the menu's input line.
bool PromptsThroughPinentry() { return base::AsciiLower(util::GetString("password_prompt")) == "pinentry"; }

// Opens the database with a password just typed and caches it with the key derived from it.
base::Result<models::KeePassDB> UnlockAndCache(const std::string& database, const std::string& description,
                                               const base::SecureBytes& password,
                                               const std::optional<models::KeyFile>& key_file) {
  auto opened = models::OpenWithDerivedKey(database, base::ByteView(password), std::nullopt, key_file);
  if (!opened) return base::Fail(opened.error());
  util::LauncherCache fresh;
  if (CachePassword()) fresh.password = password;
  if (opened->derived) fresh.transformed_key = Record(*opened->derived);
  fresh.deadline = util::DeadlineAfter(CacheTimeout());
  if (auto st = util::StoreCache(description, fresh); !st) {
    std::cout << "Master password not cached: the kernel keyring is not available (" << st.error().message() << ")\n";
  }
  return std::move(opened->db);
}

// The command but for the copy. Every secret it used (the master password, the key file, the
// cache, the database) is wiped by the time it returns.
base::Result<Pick> ServeLauncher(const std::vector<std::string>& args) {
  const std::optional<base::SecureBytes> argument = OneArgument(args);
  // Only a first run from the launcher gets here without a database: the start-up had no terminal
  // to ask on. Until a path is saved, the one argument is a path, never the master password.
  if (util::GetString("database").empty()) {
    auto saved = AskDatabaseInMenu(argument ? std::optional(base::AsText(*argument)) : std::nullopt);
    if (!saved) return base::Fail(saved.error());
    if (!*saved) return Pick();
    return ServeLauncher({});
  }

  const std::string database = util::GetString("database");
  const std::string description = util::CacheDescription(database);
  // What the arguments name when they are not the password.
  auto picked = [&] {
    return argument ? models::QueryFromArgs({std::string(base::AsText(*argument))}) : models::QueryFromArgs(args);
  };

  // A key file that cannot be used is reported before the menu asks for a password.
  auto key_file = models::ReadKeyFile(util::GetString("keyfile"));
  if (!key_file) return base::Fail(key_file.error());

  // A password file written by hand still comes first; the program itself never writes one.
  if (auto file = util::ReadFile(util::ConfigDir + "pw")) {
    auto db = models::NewKeePassDB(database, *file, *key_file);
    if (!db) return base::Fail(db.error());
    return Serve(*db, picked());
  }

  // The keyring: the transformed key, and the master password unless cache_password is false.
  util::LauncherCache cache = util::LoadCache(description);
  if (cache.password || cache.transformed_key) {
    auto opened =
        models::OpenWithDerivedKey(database, ViewOf(cache.password), FromRecord(cache.transformed_key), *key_file);
    if (opened) {
      // The file's key-derivation settings changed (every save elsewhere writes a new salt): the
      // new key replaces the old one and expires with the password. Failing to store it costs the
      // next call one more derivation, nothing else.
      if (opened->derived) {
        cache.transformed_key = Record(*opened->derived);
        (void)util::StoreCache(description, cache);
      }
      return Serve(opened->db, picked());
    }
    // Only a wrong key drops the cache: a file that is damaged, unreadable or half-written by a
    // save in progress says nothing about the password.
    if (!opened.error().IsWrongKey()) return base::Fail(opened.error());
    util::DropCache(description);
    // A cached password that no longer opens the file is forgotten, so the next call asks again;
    // a transformed key alone that no longer fits counts as nothing cached.
    if (cache.password) return base::Fail(opened.error());
  }

  if (!argument) {
    // Nothing is asked for that could not be used.
    if (auto st = util::CheckRegularFile(database, util::kDatabaseFileLimit); !st) return base::Fail(st.error());
    std::cout << kAskForPassword << "\n";
    return Pick();
  }
  // With password_prompt: pinentry, picking the menu's own question asks through pinentry once the
  // menu has closed, which prints nothing now; what is typed into the menu is the password still.
  if (base::AsText(*argument) == kAskForPassword && PromptsThroughPinentry()) {
    auto started = UnlockThroughPinentry(database, [&](const base::SecureBytes& password) -> base::Status {
      auto db = UnlockAndCache(database, description, password, *key_file);
      if (!db) return base::Fail(db.error());
      return {};
    });
    if (!started) return base::Fail(started.error());
    return Pick();
  }
  // The launcher cannot hand over an empty line: picking the menu's own question without typing
  // is the empty password, which a database with a key file and no password needs.
  base::SecureBytes password = *argument;
  if (*key_file && base::AsText(password) == kAskForPassword) password.clear();
  auto db = UnlockAndCache(database, description, password, *key_file);
  if (!db) return base::Fail(db.error());
  return Serve(*db, {});  // the one argument was the password, not a path
}

}  // namespace

base::Status runRofi(const std::vector<std::string>& args) {
  auto pick = ServeLauncher(args);
  if (!pick) return base::Fail(models::WithKeyFileHint(pick.error(), util::GetString("keyfile")));
  // The clipboard keeper is a fork of this process: by now the one password is all it finds in it.
  // The launcher shows only what is printed: a copy that fails must say so, or the user pastes
  // whatever the clipboard held before.
  if (*pick) {
    if (auto copied = util::WriteClipboard(base::AsText(**pick), util::ClipTimeout()); !copied) {
      return base::Fail(copied.error().Wrap("password not copied: "));
    }
  }
  return {};
}

}  // namespace cmd
