// Small trees of groups and entries built in memory, for the tests of listings, lookups and narrowing.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kdbx/database.h"
#include "kdbx/content.h"
#include "models/database.h"

namespace models::trees {

inline kdbx::Entry E(std::string_view title, std::string_view password) {
  kdbx::Entry e;
  e.Values.push_back({"Title", {base::ToSecure(title), {}}});
  e.Values.push_back({"Password", {base::ToSecure(password), {}}});
  return e;
}

inline kdbx::Group G(std::string name, std::vector<kdbx::Group> groups, std::vector<kdbx::Entry> entries = {}) {
  kdbx::Group g;
  g.Name = std::move(name);
  g.Groups = std::move(groups);
  g.Entries = std::move(entries);
  return g;
}

// A database whose Root holds the top-level groups top.
inline KeePassDB Open(std::vector<kdbx::Group> top) {
  auto db = kdbx::NewDatabase();
  db->Content->Root->Groups = std::move(top);
  return KeePassDB("memory", std::move(db));
}

inline Path P(std::initializer_list<const char*> names) { return Path(names.begin(), names.end()); }

}  // namespace models::trees
