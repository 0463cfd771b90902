// The launcher's listing and field menu, and finding what a row's info names.
#include "cmd/rofi_menu.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "base/bytes.h"
#include "base/text.h"
#include "cmd/rofi_actions.h"
#include "cmd/rofi_deeds.h"
#include "cmd/rofi_rows.h"
#include "models/database.h"
#include "models/path.h"

namespace cmd {
namespace {

constexpr std::string_view kFieldInfo = "field:";
constexpr std::string_view kTotpField = "totp";
constexpr std::string_view kMasked = "••••••••";
constexpr std::array<std::string_view, 5> kStandardFields{"Title", "UserName", "Password", "URL", "Notes"};

// Values that hold one-time-password settings: their secret is masked whether or not it is stored
// protected, since the menu shows the code instead.
bool HoldsOtpSecret(std::string_view key) {
  return key == "otp" || key == "TOTP Seed" || key == "TOTP Settings" || key.starts_with("TimeOtp-") ||
         key.starts_with("HmacOtp-");
}

bool Protected(const kdbx::Entry& entry, std::string_view key) {
  const kdbx::ValueData* v = entry.Get(key);
  return v && v->Value.Protected.Bool;
}

std::string EntryId(const kdbx::Entry& entry) { return base::Hex(entry.UUID.bytes); }

// The entry's id as a row's info, written in place: the listing writes thousands.
void AppendEntryId(std::string& out, const kdbx::Entry& entry) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (uint8_t b : entry.UUID.bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
}

// The id that an info names, when it is 32 hexadecimal digits.
std::optional<kdbx::UUID> IdOf(std::string_view info) {
  kdbx::UUID id;
  if (info.size() != 2 * id.bytes.size()) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < id.bytes.size(); ++i) {
    const int high = digit(info[2 * i]), low = digit(info[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    id.bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return id;
}

// The entry's searchable words, its protected values left out, as the meta option of its row; none
// when it has none.
void AppendMeta(std::string& out, const kdbx::Entry& entry) {
  bool first = true;
  auto word = [&](std::string_view text) {
    if (text.empty()) return;
    out += first ? "\x1fmeta\x1f" : " ";
    first = false;
    models::AppendListedText(out, text);
  };
  for (std::string_view key : {"UserName", "URL"}) {
    const kdbx::ValueData* v = entry.Get(key);
    if (v && !v->Value.Protected.Bool) word(base::AsText(v->Value.Content));
  }
  word(entry.Tags);
}

// The first line of a text, for the notes.
std::string_view FirstLine(std::string_view text) { return text.substr(0, text.find_first_of("\r\n")); }

}  // namespace

LauncherCall ReadLauncherCall() {
  LauncherCall call;
  if (const char* retv = std::getenv("ROFI_RETV")) {
    if (auto n = base::ParseDecimal(retv); n && *n >= 0 && *n < 100) call.retv = static_cast<int>(*n);
  }
  if (const char* info = std::getenv("ROFI_INFO"); info && *info) call.info = info;
  return call;
}

std::string ListingHead(std::string_view message, bool clear_message) {
  std::string page;
  // Without it rofi 1.7 keeps the custom keys to itself.
  AppendModeOption(page, "use-hot-keys", "true");
  const util::Settings& settings = util::CurrentSettings();
  if (!message.empty()) {
    AppendMessage(page, message);
  } else if (settings.rofi_help) {
    AppendMessage(page, HelpLine(settings));
  } else if (clear_message) {
    AppendModeOption(page, "message", " ");  // rofi keeps the last message it was given until another comes
  }
  return page;
}

std::string ListingRows(const models::KeePassDB& db) {
  std::string page;
  db.ForEachEntry([&](const models::Path& path, const kdbx::Entry& entry) {
    models::AppendListedLine(page, path);
    page.append("\0info\x1f", 6);
    AppendEntryId(page, entry);
    AppendMeta(page, entry);
    page += '\n';
  });
  return page;
}

const kdbx::Entry* EntryByInfo(const models::KeePassDB& db, std::string_view info, std::string_view line) {
  const std::optional<kdbx::UUID> id = IdOf(info);
  if (!id) return nullptr;
  const kdbx::Entry* found = nullptr;
  bool exact = false;
  db.ForEachEntry([&](const models::Path& path, const kdbx::Entry& entry) {
    if (exact || entry.UUID.bytes != id->bytes) return;
    // Entries that share an id (a file written without them has all zero): the line decides.
    if (models::ListedLine(path) == line) {
      found = &entry;
      exact = true;
    } else if (!found) {
      found = &entry;
    }
  });
  return found;
}

std::optional<FieldPick> FieldByInfo(const models::KeePassDB& db, std::string_view info) {
  if (!info.starts_with(kFieldInfo)) return std::nullopt;
  info.remove_prefix(kFieldInfo.size());
  const std::size_t colon = info.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const kdbx::Entry* entry = EntryByInfo(db, info.substr(0, colon), {});
  if (!entry) return std::nullopt;
  const std::string_view field = info.substr(colon + 1);
  if (field == kTotpField) return FieldPick{entry, {}};
  // The key as hexadecimal digits: any name, control characters and "\x1f" included, survives.
  if (field.size() % 2) return std::nullopt;
  std::string key;
  for (std::size_t i = 0; i < field.size(); i += 2) {
    char* end = nullptr;
    const std::string digits(field.substr(i, 2));
    const long byte = std::strtol(digits.c_str(), &end, 16);
    if (*end != '\0') return std::nullopt;
    key += static_cast<char>(byte);
  }
  return FieldPick{entry, std::move(key)};
}

std::string FieldPage(const models::KeePassDB& db, const kdbx::Entry& entry) {
  std::string page;
  AppendModeOption(page, "use-hot-keys", "true");
  const std::string id = EntryId(entry);
  AppendMessage(page, Protected(entry, "Title") ? std::string("Pick a field to copy it")
                                                : "Pick a field of " + std::string(entry.GetTitle()) + " to copy it");
  std::string text, info;
  auto add = [&](std::string_view key, std::string_view shown, std::string_view field) {
    text.assign(key);
    text += ": ";
    text += shown;
    info.assign(kFieldInfo);
    info += id;
    info += ':';
    info += field;
    AppendRow(page, text, info);
  };
  auto add_value = [&](std::string_view key) {
    const bool masked = Protected(entry, key) || HoldsOtpSecret(key);
    const std::string_view value = entry.GetContent(key);
    add(key, masked ? (value.empty() ? "" : kMasked) : key == "Notes" ? FirstLine(value) : value,
        base::Hex(base::AsBytes(key)));
  };
  for (std::string_view key : kStandardFields) add_value(key);
  for (const kdbx::ValueData& v : entry.Values) {
    if (std::find(kStandardFields.begin(), kStandardFields.end(), v.Key) == kStandardFields.end()) add_value(v.Key);
  }
  if (auto totp = TotpLine(db, entry)) add("TOTP", *totp, kTotpField);
  AppendRow(page, "« Back to the list", kInfoListing);
  return page;
}

}  // namespace cmd
