// The launcher's actions: each one's value taken from the entry, then the copy or the opening.
#include "cmd/rofi_deeds.h"

#include "cmd/open_url.h"
#include "models/database.h"
#include "util/clipboard.h"

namespace cmd {
namespace {

base::Result<Deed> Copy(base::SecureBytes text, std::string what) {
  return Deed{Action::kCopyPassword, std::move(text), std::move(what)};
}

base::Error Unavailable(std::string_view what) {
  return base::Error(base::ErrorKind::Other, std::string(what) + " is not available in this build");
}

}  // namespace

base::Result<Deed> PrepareDeed(const models::KeePassDB& db, const kdbx::Entry& entry, Action action) {
  switch (action) {
    case Action::kCopyPassword: return Copy(db.PasswordOf(entry), "password");
    case Action::kCopyUsername: return Copy(db.ValueOf(entry, "UserName"), "user name");
    case Action::kCopyUrl: return Copy(db.ValueOf(entry, "URL"), "URL");
    case Action::kOpenUrl: {
      base::SecureBytes url = db.ValueOf(entry, "URL");
      if (auto checked = UrlToOpen(base::AsText(url)); !checked) return base::Fail(checked.error());
      return Deed{Action::kOpenUrl, std::move(url), "URL"};
    }
    case Action::kCopyTotp:
    case Action::kTypeTotp: return base::Fail(Unavailable("TOTP"));
    case Action::kAutotype:
    case Action::kTypeUsername:
    case Action::kTypePassword: return base::Fail(Unavailable("typing"));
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

}  // namespace cmd
