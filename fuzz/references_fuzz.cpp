// Fuzz target: field references resolved over a small tree built from the input. Each line is one
// field, five lines make an entry (title, user name, password, URL, notes), the entries go by turns
// to the top group and to a group below it, and every field of every entry is resolved.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "kdbx/entry.h"
#include "kdbx/group.h"
#include "models/references.h"

namespace {

constexpr std::string_view kKeys[] = {"Title", "UserName", "Password", "URL", "Notes"};
// References resolve down to a fixed depth over every entry: a bound on entries keeps each run short.
constexpr std::size_t kMaxEntries = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<kdbx::Group> top(1);
  top[0].Groups.resize(1);
  std::vector<kdbx::Entry> entries;
  for (std::size_t field = 0; !input.empty() && entries.size() <= kMaxEntries; ++field) {
    const std::size_t end = std::min(input.find('\n'), input.size());
    if (field % 5 == 0) {
      if (entries.size() == kMaxEntries) break;
      entries.emplace_back().UUID.bytes[15] = static_cast<uint8_t>(entries.size());
    }
    kdbx::ValueData& value = entries.back().Values.emplace_back();
    value.Key = kKeys[field % 5];
    value.Value.Content = base::ToSecure(input.substr(0, end));
    input.remove_prefix(std::min(end + 1, input.size()));
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    (i % 2 == 0 ? top[0].Entries : top[0].Groups[0].Entries).push_back(entries[i]);
  }
  for (const kdbx::Entry& e : entries) {
    for (const kdbx::ValueData& v : e.Values) {
      (void)models::ResolveReferences(top, std::string_view(reinterpret_cast<const char*>(v.Value.Content.data()),
                                                             v.Value.Content.size()));
    }
  }
  return 0;
}
