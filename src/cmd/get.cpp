// The get command: master password, then the narrowing loop between the filtered listing and the
// exact lookup, then the password on standard output and the clipboard.
#include "cmd/get.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "base/bytes.h"
#include "util/cli.h"
#include "util/clipboard.h"
#include "util/config.h"

namespace cmd {
namespace {

std::string Show(const models::Path& p) {
  std::string out = "[";
  for (size_t i = 0; i < p.size(); ++i) {
    if (i) out += ' ';
    out += p[i];
  }
  return out + "]";
}

// Asks until the answer lies in 1..n; anything else would index past the candidates.
size_t AskChoice(size_t n) {
  while (true) {
    int64_t answer = util::PromptUserInt("Choice:");
    if (answer >= 1 && static_cast<uint64_t>(answer) <= n) return static_cast<size_t>(answer - 1);
  }
}

// Narrows the query until it names one entry. Every pass either finds the entry, asks the user, or
// replaces the query with a different one made of the tree's own names. Two cases can never be
// found, because the exact lookup enters only the first of two sibling groups with the same name:
// a single candidate equal to the query just tried, and a chosen candidate whose listing is the very
// one the user chose from. Both end with "Invalid Path" instead of going round again.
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
  while (!text.empty()) {
    ssize_t n = write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::ErrSystem(errno, "write", "/dev/stdout"));
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

models::Path QueryFromArgs(const std::vector<std::string>& args) {
  models::Path query;
  for (const std::string& arg : args) {
    size_t start = 0;
    while (true) {
      size_t slash = arg.find('/', start);
      query.push_back(arg.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
  }
  return query;
}

base::Status runGetCmd(const std::vector<std::string>& args) {
  models::Path query = QueryFromArgs(args);
  auto password = util::PromptUserForPassword("Master Password");
  if (!password) return base::Fail(password.error());
  auto db = models::NewKeePassDB(util::GetString("database"), *password);
  if (!db) return base::Fail(db.error());
  auto entry = Narrow(*db, std::move(query));
  if (!entry) return base::Fail(entry.error());

  base::SecureBytes line = base::ToSecure(entry->GetPassword());
  line.push_back('\n');
  if (auto st = WriteSecret(base::AsText(line)); !st) return st;
  // The user already has the password on the screen; a missing or failing copy tool changes nothing.
  (void)util::WriteClipboard(entry->GetPassword());
  return {};
}

}  // namespace cmd
