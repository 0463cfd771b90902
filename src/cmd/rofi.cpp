// The rofi command: the launcher's script mode as a menu of every entry, with the master password
// and the transformed key cached in the kernel keyring between calls.
#include "cmd/rofi.h"

#include <functional>
#include <iostream>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "base/text.h"
#include "cmd/launcher_argument.h"
#include "cmd/rofi_actions.h"
#include "cmd/rofi_deeds.h"
#include "cmd/rofi_menu.h"
#include "cmd/rofi_pinentry.h"
#include "cmd/rofi_rows.h"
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
constexpr std::string_view kCacheExpired = "The cached master password has expired: enter it again";
constexpr std::string_view kPasswordChanged = "The cached master password no longer opens the database: type the current one";
// rofi keeps the question's row for typed text that is part of its line, and reads a typed word that
// begins with "-" as "rows without this word": Enter then picks the row, and the text never reaches us.
constexpr std::string_view kTypedButPicked =
    "A typed password that rofi still matched to this line (a word beginning with \"-\", or a part of \"Enter "
    "Master Password\") was not sent: confirm it with Control+Enter";

// The one argument, which may be the master password: as taken out of argv at start, or (when the
// command line had another form) as the parser passed it on.
std::optional<base::SecureBytes> OneArgument(const std::vector<std::string>& args) {
  if (args.size() != 1) return std::nullopt;
  if (auto taken = TakenLauncherArgument()) return taken;
  return base::ToSecure(args.front());
}

bool failure_in_menu = false;

// What a call leaves behind: the page it prints, what is to be done once the database is closed,
// and its failure.
struct Outcome {
  std::string page;
  Deed deed;
  std::optional<base::Error> failure;  // exit status 1; under the launcher, in the page already
};

Outcome Page(std::string page) {
  Outcome out;
  out.page = std::move(page);
  return out;
}

Outcome Doing(Deed deed) {
  Outcome out;
  out.deed = std::move(deed);
  return out;
}

Outcome Failed(base::Error error) {
  Outcome out;
  out.failure = std::move(error);
  return out;
}

LauncherCall FirstCall() {
  LauncherCall call;
  call.retv = kRetvFirst;
  return call;
}

// The launcher's page for a failure that leaves the database usable: the message above the listing.
Outcome FailedOver(const models::KeePassDB& db, const base::Error& error) {
  Outcome out = Page(ListingHead(error.message(), true) + ListingRows(db));
  out.failure = error;
  return out;
}

// The password question: a row whose info names it, so that picking it is never taken as anything
// else; message above it.
Outcome PasswordQuestion(std::string_view message, std::optional<base::Error> failure = std::nullopt) {
  std::string page;
  if (!message.empty()) AppendMessage(page, message);
  AppendRow(page, kAskForPassword, kInfoPasswordQuestion);
  Outcome out = Page(std::move(page));
  out.failure = std::move(failure);
  return out;
}

// Outside the launcher (a terminal, a script): an empty query prints every entry's path; any other
// names the entry (exactly, or by its printed line) whose password is copied, and prints nothing.
base::Result<Outcome> ServeBare(const models::KeePassDB& db, const models::Path& query) {
  if (query.empty()) return Page(db.GetListingText());
  auto entry = db.FindEntryFromRoot(query);
  // A name that holds "/" or a control character cannot be named by a path split at "/"; the line
  // that the listing printed for it still names it.
  if (!entry) entry = db.FindEntryByLine(models::PathText(query));
  if (!entry) return base::Fail(entry.error());
  auto deed = PrepareDeed(db, *entry, Action::kCopyPassword);
  if (!deed) return base::Fail(deed.error());
  return Doing(std::move(*deed));
}

// The entry that a line names: its exact path, or else its printed line.
base::Result<kdbx::Entry> EntryByLine(const models::KeePassDB& db, std::string_view line) {
  auto entry = db.FindEntryFromRoot(models::QueryFromArgs({std::string(line)}));
  if (!entry) entry = db.FindEntryByLine(line);
  return entry;
}

// Under the launcher, over the open database. line is the call's argument (none on the first call,
// and right after the password opened the database); typed_password tells whether typed text is
// the master password, typed into a question that was shown before another call cached it.
base::Result<Outcome> ServeMenu(const models::KeePassDB& db, const LauncherCall& call,
                                const std::optional<std::string>& line, bool clear_message,
                                const std::function<bool(std::string_view)>& typed_password) {
  auto listing = [&](std::string_view message = {}) { return Page(ListingHead(message, clear_message) + ListingRows(db)); };
  if (!line || call.info == kInfoListing) return listing(call.note);

  Action action = ActionFor(call.retv, util::CurrentSettings());
  const kdbx::Entry* entry = nullptr;
  std::optional<FieldPick> field = call.info ? FieldByInfo(db, *call.info) : std::nullopt;
  if (field) {
    entry = field->entry;
    if (call.retv == kRetvPicked) {
      auto deed = PrepareFieldCopy(db, *entry, field->key);
      if (!deed) return FailedOver(db, deed.error());
      return Doing(std::move(*deed));
    }
  }
  if (!entry && call.info) entry = EntryByInfo(db, *call.info, *line);
  // Older launchers, typed text and an info that names no entry (any longer) fall back on the line.
  base::Result<kdbx::Entry> by_line = base::Fail(models::ErrInvalidPath());
  if (!entry) {
    by_line = EntryByLine(db, *line);
    if (by_line) entry = &*by_line;
  }
  if (!entry) {
    if (call.retv == kRetvTyped && typed_password(*line)) return listing();
    return FailedOver(db, models::ErrInvalidPath());
  }
  if (call.retv == kRetvTyped) action = Action::kCopyPassword;  // the whole line, typed
  if (action == Action::kNone) return listing();
  if (action == Action::kFields) return Page(FieldPage(db, *entry));
  auto deed = PrepareDeed(db, *entry, action);
  if (!deed) return FailedOver(db, deed.error());
  return Doing(std::move(*deed));
}

// Serves the open database, under the launcher or not.
struct Serving {
  std::optional<LauncherCall> call;  // set under the launcher
  std::optional<std::string> line;   // the argument when it is not the password
  std::vector<std::string> args;
  bool unlocked_now = false;
  std::optional<base::SecureBytes> cached_password;

  base::Result<Outcome> operator()(const models::KeePassDB& db, std::string_view message = {}) const {
    const models::Path query = unlocked_now ? models::Path() : Query();
    // An empty menu would look like a failure to load: say why there is nothing to pick.
    if (!models::HasEntries(db)) {
      if (call) {
        std::string page;
        AppendRow(page, models::ErrNoEntries().message(), {}, {}, false);
        return Page(std::move(page));
      }
      if (!query.empty()) return base::Fail(models::ErrNoEntries());
      return Page(models::ErrNoEntries().message() + "\n");
    }
    if (!call) return ServeBare(db, query);
    if (unlocked_now) return Page(ListingHead(message, true) + ListingRows(db));
    auto typed_password = [&](std::string_view text) {
      return cached_password && base::ConstantTimeEqual(base::AsBytes(text), *cached_password);
    };
    return ServeMenu(db, *call, line, call->retv != kRetvFirst, typed_password);
  }
  models::Path Query() const { return line ? models::QueryFromArgs({*line}) : models::QueryFromArgs(args); }
};

// Opened with a password just typed, and whether caching it (with the key derived from it) worked.
struct Unlocked {
  models::KeePassDB db;
  base::Status cached;
};

base::Result<Unlocked> UnlockAndCache(models::LauncherCache& cache, const std::string& database,
                                      const base::SecureBytes& password, const models::KeyFile* key) {
  const util::Settings& settings = util::CurrentSettings();
  auto opened = models::Open(database, {.password = base::ByteView(password), .key_file = key});
  if (!opened) return base::Fail(opened.error());
  models::CachedUnlock fresh;
  if (settings.cache_password) fresh.password = password;
  fresh.key = std::move(opened->derived);
  fresh.deadline = util::DeadlineAfter(settings.cache_timeout);
  base::Status cached = cache.Remember(fresh);
  return Unlocked{std::move(opened->db), std::move(cached)};
}

// Whether the call is a pick of the password question's own row: by its info, or (from a launcher
// that hands no info back) by its text.
bool PickedQuestion(const std::optional<LauncherCall>& call, const std::optional<base::SecureBytes>& argument) {
  if (!argument) return false;
  const bool question_text = base::AsText(*argument) == kAskForPassword;
  if (!call) return question_text;
  if (call->info) return *call->info == kInfoPasswordQuestion && call->retv == kRetvPicked;
  return call->retv == kRetvPicked && question_text;
}

// The master password that the argument is, when it is one. Outside the launcher, the one argument
// whenever nothing is cached. Under it only typed text is (or the question's row picked, which is
// the empty password that a key file alone needs): a picked row or a custom key on one is never a
// password, whatever its text.
std::optional<base::SecureBytes> PasswordAnswer(const std::optional<LauncherCall>& call,
                                                const std::optional<base::SecureBytes>& argument, bool key_file) {
  if (!argument) return std::nullopt;
  // The launcher cannot hand over an empty line: picking the menu's own question without typing
  // is the empty password, which a database with a key file and no password needs.
  if (!call) {
    if (key_file && PickedQuestion(call, argument)) return base::SecureBytes();
    return argument;
  }
  if (PickedQuestion(call, argument)) return base::SecureBytes();
  if (call->info || call->retv != kRetvTyped) return std::nullopt;
  return argument;
}

// The question again with a note saying why: under the launcher the note is the message line above
// the question's row, elsewhere a line of its own that a launcher could not pick.
Outcome AskAgain(const std::optional<LauncherCall>& call, std::string_view note) {
  if (call) return PasswordQuestion(note);
  std::string page;
  if (!note.empty()) AppendRow(page, note, {}, {}, false);
  page += kAskForPassword;
  page += "\n";
  return Page(std::move(page));
}

// The command but for the deed. Every secret it used (the master password, the key file, the
// cache, the database) is wiped by the time it returns.
base::Result<Outcome> ServeLauncher(const std::vector<std::string>& args, const std::optional<LauncherCall>& call) {
  const std::optional<base::SecureBytes> argument = OneArgument(args);
  auto answer = [&] { return argument ? std::optional(base::AsText(*argument)) : std::nullopt; };
  // A configuration that cannot be used is said before anything is asked, so that no answer is
  // taken for a path.
  if (auto problem = util::SettingsError()) return base::Fail(*problem);
  const util::Settings& settings = util::CurrentSettings();
  // Only a first run from the launcher gets here without a database: the start-up had no terminal
  // to ask on. Until a path is saved, the one argument is a path, never the master password.
  if (settings.database.empty()) {
    auto saved = AskDatabaseInMenu(answer());
    if (!saved) return base::Fail(saved.error());
    if (!*saved) return Outcome{};
    std::optional<LauncherCall> next;
    if (call) next = FirstCall();
    return ServeLauncher({}, next);
  }

  const std::string database = settings.database;
  // A database moved or deleted since: the menu asks for its path again, with the reason above. Only
  // typed text answers; whatever else comes is asked again.
  if (call) {
    if (auto present = util::CheckRegularFile(database, util::kDatabaseFileLimit); !present) {
      auto saved = AskDatabaseInMenu(call->retv == kRetvTyped ? answer() : std::nullopt, present.error().message());
      if (!saved) return base::Fail(saved.error());
      if (!*saved) {
        failure_in_menu = true;
        return Failed(present.error());
      }
      return ServeLauncher({}, FirstCall());
    }
  }
  models::LauncherCache cache(database);
  Serving serve;
  serve.call = call;
  serve.args = args;
  if (argument) serve.line = std::string(base::AsText(*argument));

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
    serve.cached_password = **file;
    return serve(*db);
  }

  // The keyring: the transformed key, and the master password unless cache_password is false.
  if (call && call->retv == kRetvTyped) {
    // Typed text may be the master password, typed into a question shown before another call
    // cached it: it is compared with the cached one, never shown.
    if (auto loaded = cache.Load(); loaded && loaded->password) serve.cached_password = loaded->password;
  }
  auto cached = cache.Open(key);
  if (!cached) return base::Fail(cached.error());
  if (cached->db) {
    auto served = serve(*cached->db);
    std::move(*cached->db).Retire();
    return served;
  }
  // Changed elsewhere: ask again, and take the argument, a pick from the old menu, for nothing.
  if (cached->password_refused) return AskAgain(call, kPasswordChanged);

  // Nothing is asked for that could not be used.
  if (!call) {
    if (auto st = util::CheckRegularFile(database, util::kDatabaseFileLimit); !st) return base::Fail(st.error());
  }
  // With password_prompt: pinentry, picking the menu's own question asks through pinentry once the
  // menu has closed, which prints nothing now; what is typed into the menu is the password still.
  if (PickedQuestion(call, argument) && settings.password_prompt == util::PasswordPrompt::kPinentry) {
    auto started = UnlockThroughPinentry(database, [&](const base::SecureBytes& password) -> base::Status {
      auto unlocked = UnlockAndCache(cache, database, password, key);
      if (!unlocked) return base::Fail(unlocked.error());
      if (!unlocked->cached) return base::Fail(unlocked->cached.error().Wrap("Master password not cached: "));
      return {};
    });
    if (!started) return base::Fail(started.error());
    return Outcome{};
  }
  std::optional<base::SecureBytes> password = PasswordAnswer(call, argument, key != nullptr);
  if (!password) {
    // Under the launcher, a pick or a key on a row of a menu that a cache had opened: the cache is
    // gone since.
    return AskAgain(call, call && argument ? kCacheExpired : "");
  }
  auto unlocked = UnlockAndCache(cache, database, *password, key);
  if (!unlocked) {
    // A wrong password is asked for again, with the reason above the question.
    if (call && unlocked.error().IsWrongKey()) {
      base::Error error = models::WithKeyFileHint(unlocked.error(), settings.keyfile);
      if (PickedQuestion(call, argument)) error = error.Wrap("", std::string("\n").append(kTypedButPicked));
      return PasswordQuestion(error.message(), error);
    }
    return base::Fail(unlocked.error());
  }
  // A menu that the next call cannot serve would take the line picked from it for the password.
  if (!unlocked->cached) return AskAgain(call, "Master password not cached: " + unlocked->cached.error().message());
  serve.unlocked_now = true;  // the one argument was the password, not a path
  return serve(unlocked->db);
}

}  // namespace

base::Status runRofi(const std::vector<std::string>& args) {
  const std::optional<LauncherCall> call = UnderLauncher() ? std::optional(ReadLauncherCall()) : std::nullopt;
  // Only a listing copies nothing: the first call, or one without a line.
  if (!args.empty() && (!call || call->retv != kRetvFirst)) util::PrepareClipboard();
  auto outcome = ServeLauncher(args, call);
  if (!outcome) return base::Fail(models::WithKeyFileHint(outcome.error(), util::CurrentSettings().keyfile));
  if (outcome->failure) {
    failure_in_menu = call.has_value();
    std::cout << outcome->page << std::flush;
    return base::Fail(*outcome->failure);
  }
  // The clipboard keeper is a fork of this process: by now the one value is all it finds in it.
  // The launcher shows only what is printed: a deed that fails must say so, or the user pastes
  // whatever the clipboard held before.
  if (auto done = CarryOut(outcome->deed); !done) {
    if (call) {
      // The database is closed by now: the listing comes again through the cache, with the reason
      // above it. Rare, so no pick pays for keeping the listing ready.
      LauncherCall again = FirstCall();
      again.retv = kRetvPicked;
      again.note = done.error().message();
      if (auto listing = ServeLauncher({}, again); listing && !listing->failure) {
        failure_in_menu = true;
        std::cout << listing->page << std::flush;
      }
    }
    return base::Fail(done.error());
  }
  std::cout << outcome->page << std::flush;
  return {};
}

bool FailureInMenu() { return failure_in_menu; }

std::string MenuErrorRow(const base::Error& error) {
  std::string row;
  AppendRow(row, "Error: " + error.message(), {}, {}, false);
  return row;
}

}  // namespace cmd
