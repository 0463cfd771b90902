// The get command: master password, then the narrowing loop between the filtered listing and the
// exact lookup, then the password on standard output and the clipboard.
#include "cmd/get.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "base/bytes.h"
#include "models/database.h"
#include "models/key_file.h"
#include "models/path.h"
#include "util/cli.h"
#include "util/clipboard.h"
#include "util/files.h"
#include "util/settings.h"

namespace cmd {
namespace {

std::string Show(const models::Path& p) { return "[" + models::ListedLine(p, ' ') + "]"; }

// Asks until the answer lies in 1..n; anything else would index past the candidates.
size_t AskChoice(size_t n) {
  while (true) {
    int64_t answer = util::PromptUserInt("Choice:");
    if (answer >= 1 && static_cast<uint64_t>(answer) <= n) return static_cast<size_t>(answer - 1);
  }
}

// Narrows the query until it names one entry. Every pass either finds the entry, asks the user, or
// replaces the query with a different one made of the tree's own names, which the exact lookup
// finds under whichever namesake group holds it. Should a pass still come back to where it was (a
// single candidate equal to the query just tried, or a choice whose listing is the very one the
// user chose from), it ends with "Invalid Path" instead of going round again.
base::Result<kdbx::Entry> Narrow(const models::KeePassDB& db, models::Path query) {
  models::Listing shown;
  while (true) {
    models::Listing candidates = db.GetGroupsAndEntriesFromRoot(query);
    if (candidates.empty()) return base::Fail(models::ErrInvalidPath());
    if (candidates.size() == 1) {
      if (auto found = db.FindEntryFromRoot(query)) return found;
      if (candidates.front() == query) return base::Fail(models::ErrInvalidPath());
      query = std::move(candidates.front());
      continue;
    }
    if (candidates == shown) return base::Fail(models::ErrInvalidPath());
    for (size_t i = 0; i < candidates.size(); ++i) {
      std::cout << std::to_string(i + 1) << ". " << Show(candidates[i]) << "\n";
    }
    std::cout.flush();
    query = candidates[AskChoice(candidates.size())];
    shown = std::move(candidates);
    // A chosen "Gmail" beside "Gmail old" would be listed with its sibling again and again: look
    // the choice up exactly first.
    if (auto found = db.FindEntryFromRoot(query)) return found;
  }
}

// Writes text straight to standard output, past the stream buffers, so a secret is not left behind
// in them; what was buffered before is flushed first to keep the order.
base::Status WriteSecret(std::string_view text) {
  std::cout.flush();
  std::fflush(stdout);
  return util::WriteAll(STDOUT_FILENO, text, "/dev/stdout");
}

// The password of the entry that the arguments lead to. Everything else secret (the master
// password, the key file's key, the decoded database) is wiped by the time it returns.
base::Result<base::SecureBytes> FindPassword(const std::vector<std::string>& args) {
  models::Path query = models::QueryFromArgs(args);
  // Nothing is asked for while there is no database that could be opened.
  auto database = util::DatabaseToOpen();
  if (!database) return base::Fail(database.error());
  // A key file that cannot be used is reported before anyone types a password.
  auto key = models::ReadKeyFile(util::CurrentSettings().keyfile);
  if (!key) return base::Fail(key.error());
  // On a terminal the question without echo; from a pipe or a file, as scripts give it, one line.
  auto password = util::StdinIsTerminal() ? util::PromptUserForPassword("Master Password") : util::ReadPasswordLine();
  if (!password) return base::Fail(password.error());
  auto db = models::NewKeePassDB(*database, *password, *key);
  if (!db) return base::Fail(db.error());
  auto entry = Narrow(*db, std::move(query));
  if (!entry) return base::Fail(entry.error());
  return db->PasswordOf(*entry);
}

}  // namespace

base::Status runGetCmd(const std::vector<std::string>& args) {
  auto password = FindPassword(args);
  if (!password) return base::Fail(password.error());

  base::SecureBytes line = *password;
  line.push_back('\n');
  if (auto st = WriteSecret(base::AsText(line)); !st) return st;
  // The user already has the password on the screen: a missing or failing copy tool is a warning.
  // The clipboard keeper is a fork of this process: the one password is all it finds in it.
  if (auto copied = util::WriteClipboard(base::AsText(*password), util::ClipTimeout()); !copied) {
    std::cerr << "Warning: password not copied: " << copied.error().message() << "\n";
  }
  return {};
}

}  // namespace cmd
