// The narrowing loop between the filtered listing and the exact lookup.
#include "models/narrowing.h"

#include <utility>

#include "models/database.h"

namespace models {
namespace {

bool GroupHasEntries(const kdbx::Group& group) {
  if (!group.Entries.empty()) return true;
  for (const kdbx::Group& child : group.Groups) {
    if (GroupHasEntries(child)) return true;
  }
  return false;
}

// The candidates of query read from inside each top-level group, as KeePassXC writes paths (no
// root group's name), each led by the name of the group it was found in.
Listing InsideTopGroups(const KeePassDB& db, const Path& query) {
  Listing out;
  for (const kdbx::Group& top : db.TopGroups()) {
    for (Path& p : KeePassDB::GetGroupsAndEntries(query, top)) {
      p.insert(p.begin(), top.Name);
      out.push_back(std::move(p));
    }
  }
  return out;
}

}  // namespace

bool HasEntries(const KeePassDB& db) {
  for (const kdbx::Group& top : db.TopGroups()) {
    if (GroupHasEntries(top)) return true;
  }
  return false;
}

base::Error ErrNoEntries() { return base::Error(base::ErrorKind::Other, "the database has no entries"); }

// Every pass either finds the entry, asks the user, or replaces the query with a different one made
// of the tree's own names, which the exact lookup finds under whichever namesake group holds it.
// Should a pass still come back to where it was (a single candidate equal to the query just tried,
// or a choice whose listing is the very one the user chose from), it ends with "Invalid Path"
// instead of going round again.
base::Result<kdbx::Entry> Narrow(const KeePassDB& db, Path query, const ChooseCandidate& choose) {
  if (!HasEntries(db)) return base::Fail(ErrNoEntries());

  Listing shown;
  for (bool first = true;; first = false) {
    Listing candidates = db.GetGroupsAndEntriesFromRoot(query);
    // Only the typed query can miss at the top: every later one is made of the tree's own names.
    // What matches at the top keeps its meaning, so the retry changes no query that works there.
    if (first && candidates.empty() && !query.empty()) candidates = InsideTopGroups(db, query);
    if (candidates.empty()) return base::Fail(ErrInvalidPath());
    if (candidates.size() == 1) {
      if (auto found = db.FindEntryFromRoot(query)) return found;
      if (candidates.front() == query) return base::Fail(ErrInvalidPath());
      query = std::move(candidates.front());
      continue;
    }
    if (candidates == shown) return base::Fail(ErrInvalidPath());
    query = candidates[choose(candidates)];
    shown = std::move(candidates);
    // A chosen "Gmail" beside "Gmail old" would be listed with its sibling again and again: look
    // the choice up exactly first.
    if (auto found = db.FindEntryFromRoot(query)) return found;
  }
}

}  // namespace models
