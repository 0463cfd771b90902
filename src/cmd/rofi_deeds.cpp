// The launcher's actions: each one's value taken from the entry, then the copy, the typing or the
// opening.
#include "cmd/rofi_deeds.h"

#include <unistd.h>

#include <cstdlib>

#include "base/text.h"
#include "cmd/open_url.h"
#include "cmd/rofi_setup.h"
#include "models/autotype.h"
#include "models/database.h"
#include "models/totp.h"
#include "util/clipboard.h"
#include "util/settings.h"

namespace cmd {
namespace {

Deed Copy(base::SecureBytes text, std::string what) {
  Deed deed;
  deed.action = Action::kCopyPassword;
  deed.text = std::move(text);
  deed.what = std::move(what);
  return deed;
}

base::Result<Deed> Typing(base::Result<util::TypingPlan> plan) {
  if (!plan) return base::Fail(plan.error());
  auto typist = util::FindTypist(util::CurrentSettings().typist);
  if (!typist) return base::Fail(typist.error());
  Deed deed;
  deed.action = Action::kAutotype;
  deed.typist = std::move(*typist);
  deed.plan = std::move(*plan);
  return deed;
}

base::Result<base::SecureBytes> TotpCode(const models::KeePassDB& db, const kdbx::Entry& entry) {
  auto code = models::CurrentTotp(db.TopGroups(), entry);
  if (!code) return base::Fail(code.error());
  return std::move(code->code);
}

}  // namespace

base::Result<Deed> PrepareDeed(const models::KeePassDB& db, const kdbx::Entry& entry, Action action) {
  switch (action) {
    case Action::kCopyPassword: return Copy(db.PasswordOf(entry), "password");
    case Action::kCopyUsername: return Copy(db.ValueOf(entry, "UserName"), "user name");
    case Action::kCopyUrl: return Copy(db.ValueOf(entry, "URL"), "URL");
    case Action::kCopyTotp: {
      auto code = TotpCode(db, entry);
      if (!code) return base::Fail(code.error());
      return Copy(std::move(*code), "TOTP code");
    }
    case Action::kOpenUrl: {
      base::SecureBytes url = db.ValueOf(entry, "URL");
      if (auto checked = UrlToOpen(base::AsText(url)); !checked) return base::Fail(checked.error());
      Deed deed;
      deed.action = Action::kOpenUrl;
      deed.text = std::move(url);
      return deed;
    }
    case Action::kAutotype: return Typing(models::AutoTypePlan(db.TopGroups(), entry));
    case Action::kTypeUsername: return Typing(models::TypeTextPlan(db.ValueOf(entry, "UserName")));
    case Action::kTypePassword: return Typing(models::TypeTextPlan(db.PasswordOf(entry)));
    case Action::kTypeTotp: {
      auto code = TotpCode(db, entry);
      if (!code) return base::Fail(code.error());
      return Typing(models::TypeTextPlan(std::move(*code)));
    }
    case Action::kFields:
    case Action::kNone: break;
  }
  return Deed{};
}

base::Result<Deed> PrepareFieldCopy(const models::KeePassDB& db, const kdbx::Entry& entry, const std::string& key) {
  if (key.empty()) return PrepareDeed(db, entry, Action::kCopyTotp);
  return Copy(db.ValueOf(entry, key), key == "Password" ? "password" : key);
}

base::Status CarryOut(const Deed& deed) {
  if (deed.typist) {
    util::TypeOptions options;
    options.wait_for = LauncherPid();
    return util::TypeDetached(*deed.typist, deed.plan, options);
  }
  switch (deed.action) {
    case Action::kOpenUrl: return OpenUrl(base::AsText(deed.text));
    case Action::kNone: return {};
    default: break;
  }
  if (auto copied = util::WriteClipboard(base::AsText(deed.text), util::ClipTimeout()); !copied) {
    return base::Fail(copied.error().Wrap(deed.what + " not copied: "));
  }
  return {};
}

std::optional<std::string> TotpLine(const models::KeePassDB& db, const kdbx::Entry& entry) {
  if (!models::HasTotp(entry)) return std::nullopt;
  auto code = models::CurrentTotp(db.TopGroups(), entry);
  if (!code) return code.error().message();
  return std::string(base::AsText(code->code)) + " (" + std::to_string(code->seconds_left) + " s left)";
}

}  // namespace cmd
