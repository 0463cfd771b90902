// Paths of groups and entries: how a command line names one, and how a listing shows one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace models {

// Group names from a top-level group down, and an entry's title last when it leads to an entry.
using Path = std::vector<std::string>;
using Listing = std::vector<Path>;

// The query path of a command line: every argument split at each "/", empty pieces kept.
Path QueryFromArgs(const std::vector<std::string>& args);

// The path's names joined by separator.
std::string PathText(const Path& path, char separator = '/');

// A text as listings show it: every control character (below U+0020, and U+007F) as one space, so
// that a name is never more than one line and carries nothing a menu would read as options of its
// row.
std::string ListedText(std::string_view text);
// The same, appended to out.
void AppendListedText(std::string& out, std::string_view text);
// PathText in that form: the line that a listing prints for the path.
std::string ListedLine(const Path& path, char separator = '/');
// The same line appended to out, for a listing built in one buffer.
void AppendListedLine(std::string& out, const Path& path, char separator = '/');

}  // namespace models
