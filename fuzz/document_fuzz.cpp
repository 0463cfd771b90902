// Fuzz target: a decrypted format-4 payload (inner header, then the XML document), read and unlocked.
// The document is read a second time from a copy whose bytes are overwritten with markup as the
// reader gives them back: both readings must end alike and hold the same values.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kdbx/content.h"
#include "kdbx/crypto.h"
#include "kdbx/group.h"
#include "kdbx/reader.h"

namespace {

void AppendValues(const std::vector<kdbx::Entry>& entries, std::string& out);

void AppendGroups(const std::vector<kdbx::Group>& groups, std::string& out) {
  for (const kdbx::Group& g : groups) {
    out += "G" + g.Name + "\n";
    AppendValues(g.Entries, out);
    AppendGroups(g.Groups, out);
  }
}

void AppendValues(const std::vector<kdbx::Entry>& entries, std::string& out) {
  for (const kdbx::Entry& e : entries) {
    out += "E";
    for (const kdbx::ValueData& v : e.Values) out += v.Key + "=" + std::string(base::AsText(v.Value.Content)) + "\n";
    for (const kdbx::History& h : e.Histories) AppendValues(h.Entries, out);
  }
}

// The reading's outcome: its error, or every group name and value.
std::string Outcome(const base::Status& status, const kdbx::DBContent& content) {
  if (!status) return "error: " + status.error().message();
  std::string out;
  if (content.Root) AppendGroups(content.Root->Groups, out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kdbx::ByteReader r(base::ByteView(data, size));
  kdbx::DBContent content;
  content.InnerHeader.emplace();
  if (!content.InnerHeader->readFrom(r)) return 0;
  const base::ByteView document = r.Rest();
  const base::Status read = kdbx::ReadDocument(content, document);

  std::vector<uint8_t> copy(document.begin(), document.end());
  std::size_t released = 0;
  kdbx::DBContent again;
  const base::Status reread = kdbx::ReadDocument(again, copy, [&](std::size_t n) {
    if (n > released) std::memset(copy.data() + released, '<', n - released);
    released = std::max(released, n);
  });
  if (Outcome(read, content) != Outcome(reread, again)) std::abort();

  if (!read || !content.Root) return 0;
  const auto& key = content.InnerHeader->InnerRandomStreamKey;
  auto manager = kdbx::NewStreamManager(content.InnerHeader->InnerRandomStreamID,
                                        key ? base::ByteView(*key) : base::ByteView());
  if (!manager) return 0;
  for (auto& group : content.Root->Groups) manager->UnlockProtectedGroup(group);
  for (const auto& binary : content.InnerHeader->Binaries.items) (void)binary.GetContentBytes();
  return 0;
}
