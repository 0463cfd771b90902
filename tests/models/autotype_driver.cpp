// A stand-in for the launcher's TOTP and typing actions in the end-to-end tests: opens a database
// with the master password on standard input, finds one entry by its full path and either prints
// its current TOTP code or hands its auto-type sequence (or one given) to the detached typist, as
// the launcher does, dropping the database first.
//
//   autotype_driver totp DATABASE GROUP/.../TITLE          prints "<code> <seconds left>" (now, or
//                                                          at the Unix time in TOTP_AT)
//   autotype_driver type DATABASE GROUP/.../TITLE [SEQUENCE]
//
// For type, TYPIST_WAIT_PID names the process to wait for, TYPIST forces a typing tool and
// TYPIST_MAX_WAIT_MS bounds the wait.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "models/autotype.h"
#include "models/database.h"
#include "models/totp.h"
#include "util/typist.h"

namespace {

int Fail(const std::string& message) {
  std::cout << "Error: " << message << "\n";
  return 1;
}

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (std::size_t slash; (slash = path.find('/', from)) != std::string::npos; from = slash + 1) {
    out.push_back(path.substr(from, slash - from));
  }
  out.push_back(path.substr(from));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Fail("usage: autotype_driver totp|type DATABASE PATH [SEQUENCE]");
  const std::string mode = argv[1];
  base::SecureBytes password;
  for (int c; (c = std::getchar()) != EOF && c != '\n';) password.push_back(static_cast<uint8_t>(c));

  std::optional<models::KeePassDB> db;
  if (auto opened = models::NewKeePassDB(argv[2], password)) {
    db.emplace(std::move(*opened));
  } else {
    return Fail(opened.error().message());
  }
  password.clear();
  auto entry = db->FindEntryFromRoot(SplitPath(argv[3]));
  if (!entry) return Fail(entry.error().message());

  if (mode == "totp") {
    // TOTP_AT: a Unix time to take instead of the clock's (a stopped clock would stall the key
    // derivation's own timing).
    const char* at = std::getenv("TOTP_AT");
    base::Result<models::TotpCode> code = base::Fail(base::ErrorKind::Other, "");
    if (!at) {
      code = models::CurrentTotp(db->TopGroups(), *entry);
    } else if (auto settings = models::ReadTotpSettings(db->TopGroups(), *entry)) {
      code = models::TotpAt(*settings, std::atoll(at));
    } else {
      code = base::Fail(settings.error());
    }
    if (!code) return Fail(code.error().message());
    std::cout << base::AsText(code->code) << " " << code->seconds_left << "\n";
    return 0;
  }

  auto plan = argc > 4 ? models::ResolveAutoType(db->TopGroups(), *entry, argv[4])
                       : models::AutoTypePlan(db->TopGroups(), *entry);
  // Nothing of the database may reach the helper: it is a fork of this process.
  *entry = kdbx::Entry{};
  db.reset();
  if (!plan) return Fail(plan.error().message());
  const std::string forced = std::getenv("TYPIST") ? std::getenv("TYPIST") : "";
  auto typist = util::FindTypist(forced == "xdotool" ? util::TypistChoice::kXdotool
                                 : forced == "wtype" ? util::TypistChoice::kWtype
                                 : forced == "ydotool" ? util::TypistChoice::kYdotool
                                                       : util::TypistChoice::kAuto);
  if (!typist) return Fail(typist.error().message());
  util::TypeOptions options;
  if (const char* pid = std::getenv("TYPIST_WAIT_PID")) options.wait_for = static_cast<pid_t>(std::atol(pid));
  if (const char* ms = std::getenv("TYPIST_MAX_WAIT_MS")) options.max_wait_ms = static_cast<unsigned>(std::atol(ms));
  if (auto typed = util::TypeDetached(*typist, *plan, options); !typed) return Fail(typed.error().message());
  return 0;
}
