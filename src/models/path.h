// Paths of groups and entries: how a command line names one, and how a listing shows one.
#pragma once

#include <string>
#include <vector>

namespace models {

// Group names from a top-level group down, and an entry's title last when it leads to an entry.
using Path = std::vector<std::string>;
using Listing = std::vector<Path>;

// The query path of a command line: every argument split at each "/", empty pieces kept.
Path QueryFromArgs(const std::vector<std::string>& args);

// The path's names joined by separator.
std::string PathText(const Path& path, char separator = '/');

}  // namespace models
