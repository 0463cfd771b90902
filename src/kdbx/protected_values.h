// Protected values: the stream that turns a value's stored text into clear text and back, and the
// walks over groups and entries that keep one keystream in step with the document.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "kdbx/crypto/cipher.h"

namespace kdbx {

using base::AsText, base::ByteView, base::SecureBytes, base::Status;

struct Group;
struct Entry;
struct PassedValues;

// A protected-value stream. Both operations advance the key stream by the bytes they process.
// Pack returns bytes in a wiping buffer because for stream ID 0 the stored text is the clear text.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual SecureBytes Pack(ByteView clear) = 0;
  virtual SecureBytes Unpack(std::string_view stored) = 0;
  // Unpack of value's own text, the result left in value.
  virtual void UnpackInPlace(SecureBytes& value) { value = Unpack(AsText(value)); }
  // Advances the key stream by n bytes, as a value of n bytes would.
  virtual void Discard(std::size_t n) { (void)Pack(SecureBytes(n)); }
  // Advances it past values that were not kept, noting their fault as UnpackInPlace would.
  virtual void PassOver(const PassedValues& values);
  // The first stored text met so far that was no valid Base64, as an error; success when none.
  virtual Status Fault() const { return {}; }
};

// Values XOR-ed with a keystream, stored as Base64 text (XML white space anywhere skipped); or,
// without Base64, stored as the XOR leaves them (stream ID 0, whose keystream is all zeros).
// Unpack of text that is not valid Base64 takes the bytes decoded before the fault and uses only
// that much keystream; UnpackInPlace also notes the fault, which ends the opening of the file:
// its later values would be out of step.
class KeystreamStream final : public Stream {
 public:
  KeystreamStream(std::unique_ptr<crypto::Keystream> keystream, bool base64)
      : keystream_(std::move(keystream)), base64_(base64) {}
  SecureBytes Pack(ByteView clear) override;
  SecureBytes Unpack(std::string_view stored) override;
  // Decoded and XOR-ed where the stored text stands: no buffer per value.
  void UnpackInPlace(SecureBytes& value) override;
  // Without a buffer of n bytes.
  void Discard(std::size_t n) override;
  void PassOver(const PassedValues& values) override;
  Status Fault() const override { return fault_; }

 private:
  std::unique_ptr<crypto::Keystream> keystream_;
  bool base64_;
  Status fault_;
  std::size_t values_ = 0;
};

// What the unlock walk over entry would take from the stream, taken by that walk itself over a
// stream that only counts. Each protected value's Base64 is decoded where it stands, so entry's
// values are spent: for an entry read only to be dropped.
PassedValues TallyProtectedEntry(Entry& entry);

class StreamManager {
 public:
  explicit StreamManager(std::unique_ptr<Stream> s) : Stream_(std::move(s)) {}
  SecureBytes Pack(ByteView clear) { return Stream_->Pack(clear); }
  SecureBytes Unpack(std::string_view stored) { return Stream_->Unpack(stored); }
  void UnpackInPlace(SecureBytes& value) { Stream_->UnpackInPlace(value); }
  Status Fault() const { return Stream_->Fault(); }

  // Unlocking walks each group's children in their exact document order (childOrder), then any
  // children not recorded there by groupChildOrder; it leaves each group with groupChildOrder 0
  // and no childOrder. An entry's values and history entries go in the document's order too.
  void UnlockProtectedGroups(std::vector<Group>& groups);
  void UnlockProtectedGroup(Group& group);
  void UnlockProtectedEntries(std::vector<Entry>& entries);
  void UnlockProtectedEntry(Entry& entry);
  // Locking writes each group's entries before its subgroups and leaves the order fields alone.
  void LockProtectedGroups(std::vector<Group>& groups);
  void LockProtectedGroup(Group& group);
  void LockProtectedEntries(std::vector<Entry>& entries);
  void LockProtectedEntry(Entry& entry);

 private:
  std::unique_ptr<Stream> Stream_;
};

}  // namespace kdbx
