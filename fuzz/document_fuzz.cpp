// Fuzz target: a decrypted format-4 payload (inner header, then the XML document), read and unlocked.
// The document is read a second time from a copy whose bytes are overwritten with markup as the
// reader gives them back: both readings must end alike and hold the same values. A third reading
// passes over the history: unlocked, it must end as the first does and hold the same current values.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kdbx/content.h"
#include "kdbx/crypto.h"
#include "kdbx/entry.h"
#include "kdbx/group.h"
#include "kdbx/reader.h"

namespace {

void AppendValues(const std::vector<kdbx::Entry>& entries, std::string& out, bool history);

void AppendGroups(const std::vector<kdbx::Group>& groups, std::string& out, bool history) {
  for (const kdbx::Group& g : groups) {
    out += "G" + g.Name + "\n";
    AppendValues(g.Entries, out, history);
    AppendGroups(g.Groups, out, history);
  }
}

void AppendValues(const std::vector<kdbx::Entry>& entries, std::string& out, bool history) {
  for (const kdbx::Entry& e : entries) {
    out += "E";
    for (const kdbx::ValueData& v : e.Values) out += v.Key + "=" + std::string(base::AsText(v.Value.Content)) + "\n";
    if (history) {
      for (const kdbx::History& h : e.Histories) AppendValues(h.Entries, out, history);
    }
  }
}

// The reading's outcome: its error, or every group name and value.
std::string Outcome(const base::Status& status, const kdbx::DBContent& content, bool history = true) {
  if (!status) return "error: " + status.error().message();
  std::string out;
  if (content.Root) AppendGroups(content.Root->Groups, out, history);
  return out;
}

// The outcome once unlocked with the stream the inner header names, and the unlock's fault.
std::string Unlocked(const base::Status& status, kdbx::DBContent& content, const kdbx::InnerHeader& inner) {
  if (!status || !content.Root) return Outcome(status, content);
  const auto& key = inner.InnerRandomStreamKey;
  auto manager =
      kdbx::NewStreamManager(inner.InnerRandomStreamID, key ? base::ByteView(*key) : base::ByteView());
  if (!manager) return "no stream";
  for (auto& group : content.Root->Groups) manager->UnlockProtectedGroup(group);
  const base::Status fault = manager->Fault();
  return Outcome(status, content, false) + (fault ? "" : "fault: " + fault.error().message());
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

  kdbx::DBContent passed;
  base::Status passed_read;
  {
    kdbx::HistoryPassedOver passing;
    passed_read = kdbx::ReadDocument(passed, document);
  }
  if (Unlocked(read, content, *content.InnerHeader) != Unlocked(passed_read, passed, *content.InnerHeader)) {
    std::abort();
  }
  for (const auto& binary : content.InnerHeader->Binaries.items) (void)binary.GetContentBytes();
  return 0;
}
