// Opening a database with a master password, and searching its tree by path.
#include "models/database.h"

#include <string_view>
#include <utility>

#include "base/text.h"
#include "kdbx/content.h"
#include "kdbx/credentials.h"
#include "kdbx/database.h"
#include "kdbx/decoder.h"
#include "kdbx/fingerprint.h"
#include "kdbx/kdf_cost.h"
#include "models/references.h"
#include "util/files.h"
#include "util/progress.h"

namespace models {
namespace {

// One query element with its case rule decided once: an element without capitals matches the
// lower-cased name, any other the name itself; both by prefix.
class Matcher {
 public:
  explicit Matcher(std::string_view element) : element_(element), fold_(base::ToLower(element) == element) {}
  bool Matches(std::string_view name) const {
    if (!fold_) return name.starts_with(element_);
    if (element_.empty()) return true;
    return base::ToLower(name).starts_with(element_);
  }

 private:
  std::string_view element_;
  bool fold_;
};

// Appends every path of from to out, each with head in front.
void AppendPrefixed(Listing& out, const std::string& head, Listing&& from) {
  for (Path& p : from) {
    p.insert(p.begin(), head);
    out.push_back(std::move(p));
  }
}

// The key derivation on the terminal, when it is slow enough to need it.
class KdfProgressLine : public kdbx::KdfObserver {
 public:
  void Started(double estimate_seconds, bool reports_progress) override { line_.Start(estimate_seconds, reports_progress); }
  void Advanced(double fraction) override { line_.Set(fraction); }
  void Finished() override { line_.Finish(); }

 private:
  util::ProgressLine line_{"Deriving the master key"};
};

// The first entry below group, in the flat listing's order, whose listed line is line; prefix is
// the listed line of the groups above, each name followed by "/".
const kdbx::Entry* FirstListedAs(std::string_view line, const kdbx::Group& group, std::string prefix) {
  prefix += ListedText(group.Name);
  prefix += '/';
  if (!line.starts_with(prefix)) return nullptr;
  for (const kdbx::Group& child : group.Groups) {
    if (const kdbx::Entry* e = FirstListedAs(line, child, prefix)) return e;
  }
  const std::string_view title = line.substr(prefix.size());
  for (const kdbx::Entry& e : group.Entries) {
    if (ListedText(e.GetTitle()) == title) return &e;
  }
  return nullptr;
}

// The whole file. The library would see only the end of its input in an empty one; the user is
// told which file holds nothing.
base::Result<base::SecureBytes> ReadDatabaseFile(const std::string& path) {
  auto file = util::ReadRegularFile(path, util::kDatabaseFileLimit);
  if (file && file->empty()) return base::Fail(base::ErrorKind::EndOfInput, path + " is empty");
  return file;
}

// An empty password field beside a key file: KeePassXC leaves the password out of the composite
// key, KeePass 2 takes the empty text as the password; the first is tried first. A non-empty
// password is always part of it.
std::vector<std::optional<base::ByteView>> PasswordsToTry(base::ByteView password, const KeyFile* key_file) {
  if (key_file && password.empty()) return {std::nullopt, password};
  return {password};
}

// A database for the decoder to fill. Decoding replaces header, hashes and content, so none of the
// sample content of a new database is made: its fresh UUIDs would start the random generator,
// which costs more than reading a small database. The commands never look at history entries.
std::unique_ptr<kdbx::Database> DatabaseToDecode() {
  auto db = std::make_unique<kdbx::Database>();
  db->Options = std::make_unique<kdbx::DBOptions>(kdbx::NewOptions());
  db->Options->ReleasePayload = true;
  db->Options->PassOverHistory = true;
  db->Credentials = std::make_unique<kdbx::DBCredentials>();
  return db;
}

kdbx::DBCredentials Credentials(std::optional<base::ByteView> password, const KeyFile* key_file) {
  return kdbx::NewCredentials(password, key_file ? std::optional<base::ByteView>(key_file->key) : std::nullopt);
}

}  // namespace

base::Error ErrInvalidPath() { return base::Error(base::ErrorKind::Other, "Invalid Path"); }

KeePassDB::KeePassDB(std::string path, std::unique_ptr<kdbx::Database> db)
    : path_(std::move(path)), db_(std::move(db)) {}
KeePassDB::~KeePassDB() = default;
KeePassDB::KeePassDB(KeePassDB&&) noexcept = default;
KeePassDB& KeePassDB::operator=(KeePassDB&&) noexcept = default;

void KeePassDB::Retire() && {
  if (!db_) return;
  db_->WipeSecrets();
  // Never destroyed, and reachable until the end, so leak checkers pass over what it holds.
  static auto* retired = new std::vector<std::unique_ptr<kdbx::Database>>();
  retired->push_back(std::move(db_));
}

std::span<const kdbx::Group> KeePassDB::TopGroups() const {
  if (!db_ || !db_->Content || !db_->Content->Root) return {};
  return db_->Content->Root->Groups;
}

// Calls visit with the full path of every entry below group, subgroups' entries first; path holds
// the names above group and is given back as it came. One path serves every call, its last name
// overwritten in place, so a walk allocates nothing per entry.
template <class Visit>
void VisitEntryPaths(const kdbx::Group& group, Path& path, Visit& visit) {
  path.push_back(group.Name);
  for (const kdbx::Group& child : group.Groups) VisitEntryPaths(child, path, visit);
  if (!group.Entries.empty()) {
    path.emplace_back();
    for (const kdbx::Entry& e : group.Entries) {
      path.back().assign(e.GetTitle());
      visit(std::as_const(path), e);
    }
    path.pop_back();
  }
  path.pop_back();
}

Listing KeePassDB::GetAllEntriesInGroup(const kdbx::Group& group) {
  Listing out;
  Path path;
  auto collect = [&](const Path& p, const kdbx::Entry&) { out.push_back(p); };
  VisitEntryPaths(group, path, collect);
  return out;
}

Listing KeePassDB::GetAllEntriesFromRoot() const {
  Listing out;
  Path path;
  auto collect = [&](const Path& p, const kdbx::Entry&) { out.push_back(p); };
  for (const kdbx::Group& g : TopGroups()) VisitEntryPaths(g, path, collect);
  return out;
}

std::string KeePassDB::GetListingText() const {
  std::string out;
  Path path;
  auto append = [&](const Path& p, const kdbx::Entry&) {
    AppendListedLine(out, p);
    out += '\n';
  };
  for (const kdbx::Group& g : TopGroups()) VisitEntryPaths(g, path, append);
  return out;
}

void KeePassDB::ForEachEntry(const std::function<void(const Path&, const kdbx::Entry&)>& visit) const {
  Path path;
  for (const kdbx::Group& g : TopGroups()) VisitEntryPaths(g, path, visit);
}

Listing KeePassDB::GetGroupsAndEntries(std::span<const std::string> query, const kdbx::Group& group) {
  Listing out;
  if (query.empty()) {
    for (const kdbx::Group& child : group.Groups) out.push_back({child.Name});
    for (const kdbx::Entry& e : group.Entries) out.push_back({std::string(e.GetTitle())});
    return out;
  }
  Matcher first(query.front());
  auto rest = query.subspan(1);
  for (const kdbx::Group& child : group.Groups) {
    if (first.Matches(child.Name)) AppendPrefixed(out, child.Name, GetGroupsAndEntries(rest, child));
  }
  // An entry ends its candidate path, however many query elements remain.
  for (const kdbx::Entry& e : group.Entries) {
    if (first.Matches(e.GetTitle())) out.push_back({std::string(e.GetTitle())});
  }
  return out;
}

Listing KeePassDB::GetGroupsAndEntriesFromRoot(std::span<const std::string> query) const {
  Listing out;
  if (query.empty()) {
    for (const kdbx::Group& g : TopGroups()) out.push_back({g.Name});
    return out;
  }
  Matcher first(query.front());
  for (const kdbx::Group& g : TopGroups()) {
    if (first.Matches(g.Name)) AppendPrefixed(out, g.Name, GetGroupsAndEntries(query.subspan(1), g));
  }
  return out;
}

base::Result<kdbx::Entry> KeePassDB::FindEntryInGroup(std::span<const std::string> path, const kdbx::Group& group) {
  if (path.empty()) return base::Fail(ErrInvalidPath());
  if (path.size() == 1) {
    for (const kdbx::Entry& e : group.Entries) {
      if (e.GetTitle() == path.front()) return e;
    }
    return base::Fail(ErrInvalidPath());
  }
  for (const kdbx::Group& child : group.Groups) {
    if (child.Name != path.front()) continue;
    if (auto found = FindEntryInGroup(path.subspan(1), child)) return found;
  }
  return base::Fail(ErrInvalidPath());
}

base::Result<kdbx::Entry> KeePassDB::FindEntryFromRoot(std::span<const std::string> path) const {
  if (path.size() < 2) return base::Fail(ErrInvalidPath());
  for (const kdbx::Group& g : TopGroups()) {
    if (g.Name != path.front()) continue;
    if (auto found = FindEntryInGroup(path.subspan(1), g)) return found;
  }
  return base::Fail(ErrInvalidPath());
}

base::Result<kdbx::Entry> KeePassDB::FindEntryByLine(std::string_view line) const {
  for (const kdbx::Group& g : TopGroups()) {
    if (const kdbx::Entry* e = FirstListedAs(line, g, "")) return *e;
  }
  return base::Fail(ErrInvalidPath());
}

base::SecureBytes KeePassDB::PasswordOf(const kdbx::Entry& entry) const { return ValueOf(entry, "Password"); }

base::SecureBytes KeePassDB::ValueOf(const kdbx::Entry& entry, std::string_view key) const {
  return ResolveReferences(TopGroups(), entry.GetContent(key));
}

base::Result<Opened> Open(const std::string& path, const Unlock& unlock) {
  auto file = ReadDatabaseFile(path);
  if (!file) return base::Fail(file.error());
  const KeyFile* key_file = unlock.key_file;
  // The composite key's public inputs: which key file is configured, if any.
  const std::string key_inputs = key_file ? "key file " + key_file->path : "";
  std::vector<std::optional<base::ByteView>> passwords;
  if (unlock.password) passwords = PasswordsToTry(*unlock.password, key_file);
  bool try_kept = unlock.kept != nullptr;
  std::size_t next = 0;  // the password to derive from when the kept key is not taken
  for (;;) {
    std::optional<DerivedKey> derived;
    bool kept_tried = false;
    auto transformed_key_of = [&](const kdbx::DBHeader& header) -> base::Result<base::SecureBytes> {
      const kdbx::KeyFingerprint fingerprint = kdbx::TransformedKeyFingerprint(header, key_inputs);
      if (try_kept && (!unlock.password || unlock.kept->fingerprint == fingerprint)) {
        kept_tried = true;
        return unlock.kept->key;
      }
      if (!unlock.password) return base::Fail(base::ErrRequiredAttributeMissing("Credentials"));
      KdfProgressLine progress;
      auto key = Credentials(passwords[next], key_file).buildTransformedKey(header, &progress);
      if (key) derived = DerivedKey{fingerprint, *key};
      return key;
    };
    std::unique_ptr<kdbx::Database> db = DatabaseToDecode();
    auto st = kdbx::Decoder(*file).Decode(*db, transformed_key_of);
    if (st) st = db->UnlockProtectedEntries();
    if (st) return Opened{KeePassDB(path, std::move(db)), std::move(derived)};
    if (!unlock.password || !st.error().IsWrongKey()) return base::Fail(st.error());
    // A kept key that the file refuses is dropped, and the key derived from the password instead;
    // a derived one that does not fit gives way to the next reading of an empty password.
    if (kept_tried) {
      try_kept = false;
    } else if (++next == passwords.size()) {
      return base::Fail(st.error());
    }
  }
}

base::Result<KeePassDB> NewKeePassDB(const std::string& path, base::ByteView password,
                                     const std::optional<KeyFile>& key_file) {
  auto opened = Open(path, {.password = password, .key_file = key_file ? &*key_file : nullptr});
  if (!opened) return base::Fail(opened.error());
  return std::move(opened->db);
}

}  // namespace models
