// Narrowing a typed, possibly abbreviated path to the one entry it means, asking where it is ambiguous.
#pragma once

#include <cstddef>
#include <functional>

#include "base/errors.h"
#include "kdbx/entry.h"
#include "models/path.h"

namespace models {

class KeePassDB;

// Asks the user to pick one of two or more candidates; returns its index, below candidates.size().
using ChooseCandidate = std::function<std::size_t(const Listing& candidates)>;

// Alternates between the filtered listing and the exact lookup until query names one entry, calling
// choose whenever several candidates remain. A query that starts below the top-level groups (the
// form that leaves out the root group's name) is tried once more from inside them, but only when
// nothing at all starts at the top. Fails with "the database has no entries" when there is none
// to find, and with "Invalid Path" when the query leads to none of them.
base::Result<kdbx::Entry> Narrow(const KeePassDB& db, Path query, const ChooseCandidate& choose);

// Whether any group of the tree holds an entry; a database without one fails every lookup with
// ErrNoEntries, "the database has no entries", which says more than "Invalid Path".
bool HasEntries(const KeePassDB& db);
base::Error ErrNoEntries();

}  // namespace models
