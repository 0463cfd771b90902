// Fuzz target: a decrypted format-4 payload (inner header, then the XML document), read and unlocked.
#include <cstddef>
#include <cstdint>

#include "kdbx/content.h"
#include "kdbx/crypto.h"
#include "kdbx/group.h"
#include "kdbx/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kdbx::ByteReader r(base::ByteView(data, size));
  kdbx::DBContent content;
  content.InnerHeader.emplace();
  if (!content.InnerHeader->readFrom(r)) return 0;
  if (!kdbx::ReadDocument(content, r.Rest()) || !content.Root) return 0;
  const auto& key = content.InnerHeader->InnerRandomStreamKey;
  auto manager = kdbx::NewStreamManager(content.InnerHeader->InnerRandomStreamID,
                                        key ? base::ByteView(*key) : base::ByteView());
  if (!manager) return 0;
  for (auto& group : content.Root->Groups) manager->UnlockProtectedGroup(group);
  for (const auto& binary : content.InnerHeader->Binaries.items) (void)binary.GetContentBytes();
  return 0;
}
