// How far apart two names are, for suggesting the closest one on a typo.
#pragma once

#include <cstddef>
#include <string_view>

namespace base {

// The number of code-point insertions, deletions and substitutions that turn a into b; a byte
// that is not valid UTF-8 counts as a character of its own, unequal to every code point.
std::size_t EditDistance(std::string_view a, std::string_view b);

}  // namespace base
