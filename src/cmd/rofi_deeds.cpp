// The launcher's actions: each one's value taken from the entry, then the copy or the opening.
#include "cmd/rofi_deeds.h"

#include "cmd/open_url.h"
#include "models/database.h"
#include "util/clipboard.h"

namespace cmd {
namespace {

base::Result<Deed> Copy(base::SecureBytes text, std::string what) {
  return Deed{Action::CopyPassword, std::move(text), std::move(what)};
}

base::Error Unavailable(std::string_view what) {
  return base::Error(base::ErrorKind::Other, std::string(what) + " is not available in this build");
}

}  // namespace

base::Result<Deed> PrepareDeed(const models::KeePassDB& db, const kdbx::Entry& entry, Action action) {
  switch (action) {
    case Action::CopyPassword: return Copy(db.PasswordOf(entry), "password");
    case Action::CopyUsername: return Copy(db.ValueOf(entry, "UserName"), "user name");
    case Action::CopyUrl: return Copy(db.ValueOf(entry, "URL"), "URL");
    case Action::OpenUrl: {
      base::SecureBytes url = db.ValueOf(entry, "URL");
      if (auto checked = UrlToOpen(base::AsText(url)); !checked) return base::Fail(checked.error());
      return Deed{Action::OpenUrl, std::move(url), "URL"};
    }
    case Action::CopyTotp:
    case Action::TypeTotp: return base::Fail(Unavailable("TOTP"));
    case Action::Autotype:
    case Action::TypeUsername:
    case Action::TypePassword: return base::Fail(Unavailable("typing"));
    case Action::Fields:
    case Action::None: break;
  }
  return Deed{};
}

base::Result<Deed> PrepareFieldCopy(const models::KeePassDB& db, const kdbx::Entry& entry, const std::string& key) {
  if (key.empty()) return PrepareDeed(db, entry, Action::CopyTotp);
  return Copy(db.ValueOf(entry, key), key == "Password" ? "password" : key);
}

base::Status CarryOut(const Deed& deed) {
  switch (deed.action) {
    case Action::OpenUrl: return OpenUrl(base::AsText(deed.text));
    case Action::None: return {};
    default: break;
  }
  if (auto copied = util::WriteClipboard(base::AsText(deed.text), util::ClipTimeout()); !copied) {
    return base::Fail(copied.error().Wrap(deed.what + " not copied: "));
  }
  return {};
}

}  // namespace cmd
