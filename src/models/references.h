// Field references between entries, {REF:<wanted>@<searched>:<text>}, resolved over the decoded tree.
#pragma once

#include <span>
#include <string_view>

#include "base/bytes.h"
#include "kdbx/group.h"

namespace models {

// The value with every field reference replaced by the field it names: wanted and searched are
// one of T (title), U (user name), P (password), A (URL), N (notes) and I (the UUID as 32 hex
// digits); searched may also be O, any value of the entry. The entry is the first whose searched
// field equals the text exactly, walking the groups in tree order (each group's own entries before
// those of its subgroups; history never). The result is resolved in turn down to a fixed depth, so
// a loop of references ends with its text as it then stands; a reference to no entry becomes the
// empty text; every other placeholder stays as it is. groups must outlive the call.
base::SecureBytes ResolveReferences(std::span<const kdbx::Group> groups, std::string_view value);

}  // namespace models
