// The rofi command: the launcher's script mode as a menu of every entry, with the master password
// and the transformed key cached in the kernel keyring between calls.
#include "cmd/rofi.h"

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
#include "models/launcher_cache.h"
#include "models/narrowing.h"
#include "models/path.h"
#include "util/clipboard.h"
#include "util/config.h"
#include "util/files.h"
#include "util/keyring.h"
#include "util/settings.h"

namespace cmd {
namespace {

constexpr std::string_view kAskForPassword = "Enter Master Password";

// A menu line that says something and cannot be picked (a row option of rofi 1.7.3 and later).
void PrintNote(std::string_view text) {
  std::cout << text << '\0' << "nonselectable\x1f" << "true\n";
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

// A database opened with a password just typed, and why that password could not be cached.
struct Unlocked {
  models::KeePassDB db;
  std::optional<base::Error> not_cached;
};

// Opens the database with a password just typed and caches it with the key derived from it. A
// password that is not cached must not be followed by a menu: the next call could not serve it, and
// would take the line picked from it for the password.
base::Result<Unlocked> UnlockAndCache(models::LauncherCache& cache, const std::string& database,
                                      const base::SecureBytes& password, const models::KeyFile* key) {
  const util::Settings& settings = util::CurrentSettings();
  auto opened = models::Open(database, {.password = base::ByteView(password), .key_file = key});
  if (!opened) return base::Fail(opened.error());
  models::CachedUnlock fresh;
  if (settings.cache_password) fresh.password = password;
  fresh.key = std::move(opened->derived);
  fresh.deadline = util::DeadlineAfter(settings.cache_timeout);
  Unlocked unlocked{std::move(opened->db), std::nullopt};
  if (auto st = cache.Remember(fresh); !st) unlocked.not_cached = st.error().Wrap("Master password not cached: ");
  return unlocked;
}

// The command but for the copy. Every secret it used (the master password, the key file, the
// cache, the database) is wiped by the time it returns.
base::Result<Pick> ServeLauncher(const std::vector<std::string>& args) {
  const std::optional<base::SecureBytes> argument = OneArgument(args);
  // A configuration that cannot be used is said before anything is asked, so that no answer is
  // taken for a path.
  if (auto problem = util::SettingsError()) return base::Fail(*problem);
  // Only a first run without a terminal gets here without a database: start-up had no one to ask.
  // Until a path is saved, the one argument is a path, never the master password.
  const util::Settings& settings = util::CurrentSettings();
  if (settings.database.empty()) {
    auto saved = AskDatabaseInMenu(argument ? std::optional(base::AsText(*argument)) : std::nullopt);
    if (!saved) return base::Fail(saved.error());
    if (!*saved) return Pick();
    return ServeLauncher({});
  }

  const std::string database = settings.database;
  models::LauncherCache cache(database);
  // What the arguments name when they are not the password.
  auto picked = [&] {
    return argument ? models::QueryFromArgs({std::string(base::AsText(*argument))}) : models::QueryFromArgs(args);
  };

  // A key file that cannot be used is reported before the menu asks for a password.
  auto key_file = models::ReadKeyFile(settings.keyfile);
  if (!key_file) return base::Fail(key_file.error());
  const models::KeyFile* key = *key_file ? &**key_file : nullptr;

  // A password file written by hand still comes first; the program itself never writes one.
  auto file = util::ReadRegularFileIfPresent(util::ConfigDir + "pw", util::kPasswordFileLimit);
  if (!file) return base::Fail(file.error());
  if (*file) {
    auto db = models::NewKeePassDB(database, **file, *key_file);
    if (!db) return base::Fail(db.error());
    return Serve(*db, picked());
  }

  // The keyring: the transformed key, and the master password unless cache_password is false.
  auto cached = cache.Open(key);
  if (!cached) return base::Fail(cached.error());
  if (cached->db) return Serve(*cached->db, picked());
  // Changed elsewhere: ask again, and take the argument, a pick from the old menu, for nothing.
  if (cached->password_refused) {
    PrintNote("The cached master password no longer opens the database: type the current one");
    std::cout << kAskForPassword << "\n";
    return Pick();
  }

  if (!argument) {
    // Nothing is asked for that could not be used.
    if (auto st = util::CheckRegularFile(database, util::kDatabaseFileLimit); !st) return base::Fail(st.error());
    std::cout << kAskForPassword << "\n";
    return Pick();
  }
  // With password_prompt: pinentry, picking the menu's own question asks through pinentry once the
  // menu has closed, which prints nothing now; what is typed into the menu is the password still.
  if (base::AsText(*argument) == kAskForPassword && settings.password_prompt == util::PasswordPrompt::kPinentry) {
    auto started = UnlockThroughPinentry(database, [&](const base::SecureBytes& password) -> base::Status {
      auto unlocked = UnlockAndCache(cache, database, password, key);
      if (!unlocked) return base::Fail(unlocked.error());
      if (unlocked->not_cached) return base::Fail(*unlocked->not_cached);
      return {};
    });
    if (!started) return base::Fail(started.error());
    return Pick();
  }
  // The launcher cannot hand over an empty line: picking the menu's own question without typing
  // is the empty password, which a database with a key file and no password needs.
  base::SecureBytes password = *argument;
  if (*key_file && base::AsText(password) == kAskForPassword) password.clear();
  auto unlocked = UnlockAndCache(cache, database, password, key);
  if (!unlocked) return base::Fail(unlocked.error());
  if (unlocked->not_cached) {
    PrintNote(unlocked->not_cached->message());
    std::cout << kAskForPassword << "\n";
    return Pick();
  }
  return Serve(unlocked->db, {});  // the one argument was the password, not a path
}

}  // namespace

base::Status runRofi(const std::vector<std::string>& args) {
  auto pick = ServeLauncher(args);
  if (!pick) return base::Fail(models::WithKeyFileHint(pick.error(), util::CurrentSettings().keyfile));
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
