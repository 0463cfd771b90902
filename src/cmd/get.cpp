// The get command: master password, then the narrowing of the typed path, then the password on
// standard output and the clipboard.
#include "cmd/get.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "base/bytes.h"
#include "models/database.h"
#include "models/key_file.h"
#include "models/narrowing.h"
#include "models/path.h"
#include "util/cli.h"
#include "util/clipboard.h"
#include "util/files.h"
#include "util/settings.h"

namespace cmd {
namespace {

std::string Show(const models::Path& p) { return "[" + models::ListedLine(p, ' ') + "]"; }

// Lists the candidates, numbered from 1, and asks until the answer lies in 1..n; anything else
// would index past them.
size_t AskChoice(const models::Listing& candidates) {
  for (size_t i = 0; i < candidates.size(); ++i) {
    std::cout << std::to_string(i + 1) << ". " << Show(candidates[i]) << "\n";
  }
  std::cout.flush();
  while (true) {
    int64_t answer = util::PromptUserInt("Choice:");
    if (answer >= 1 && static_cast<uint64_t>(answer) <= candidates.size()) return static_cast<size_t>(answer - 1);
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
  // Nothing is asked for while there is no database or key file that could be opened.
  const util::Settings& settings = util::CurrentSettings();
  auto database = util::DatabaseToOpen();
  if (!database) return base::Fail(database.error());
  auto key = models::ReadKeyFile(settings.keyfile);
  if (!key) return base::Fail(key.error());
  // On a terminal the question without echo; from a pipe or a file, as scripts give it, one line.
  auto password = util::StdinIsTerminal() ? util::PromptUserForPassword("Master Password") : util::ReadPasswordLine();
  if (!password) return base::Fail(password.error());
  auto db = models::NewKeePassDB(*database, *password, *key);
  if (!db) return base::Fail(models::WithKeyFileHint(db.error(), settings.keyfile));
  auto entry = models::Narrow(*db, std::move(query), AskChoice);
  if (!entry) return base::Fail(entry.error());
  return db->PasswordOf(*entry);
}

}  // namespace

base::Status runGetCmd(const std::vector<std::string>& args) {
  util::PrepareClipboard();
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
