// The managers that pick the payload cipher and the protected-value stream, and the walks that
// turn a document's protected values into clear text and back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kdbx/bytes.h"
#include "kdbx/errors.h"

namespace kdbx {

struct Group;
struct Entry;

// A payload cipher. Decrypt and Encrypt return output of the input's length.
class Encrypter {
 public:
  virtual ~Encrypter() = default;
  virtual SecureBytes Decrypt(ByteView data) = 0;
  virtual SecureBytes Encrypt(ByteView data) = 0;
  // Refuses input that the cipher cannot take whole (for CBC: not a multiple of 16 bytes),
  // before anything is decrypted.
  virtual Status CheckInput(ByteView data) const {
    (void)data;
    return {};
  }
};

// A protected-value stream. Both operations advance the key stream by the bytes they process.
// Pack returns bytes in a wiping buffer because for stream ID 0 the stored text is the clear text.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual SecureBytes Pack(ByteView clear) = 0;
  virtual SecureBytes Unpack(std::string_view stored) = 0;
};

extern const Bytes CipherAES;
extern const Bytes CipherTwoFish;
extern const Bytes CipherChaCha20;

class EncrypterManager {
 public:
  explicit EncrypterManager(std::unique_ptr<Encrypter> e) : Encrypter_(std::move(e)) {}
  SecureBytes Decrypt(ByteView data) { return Encrypter_->Decrypt(data); }
  SecureBytes Encrypt(ByteView data) { return Encrypter_->Encrypt(data); }
  Status CheckInput(ByteView data) const { return Encrypter_->CheckInput(data); }

 private:
  std::unique_ptr<Encrypter> Encrypter_;
};

// Compared in the order ChaCha20, Twofish, AES; no match gives ErrUnsupportedEncrypterType.
Result<EncrypterManager> NewEncrypterManager(const OptBytes& cipherID, ByteView key, const OptBytes& iv);

class StreamManager {
 public:
  explicit StreamManager(std::unique_ptr<Stream> s) : Stream_(std::move(s)) {}
  SecureBytes Pack(ByteView clear) { return Stream_->Pack(clear); }
  SecureBytes Unpack(std::string_view stored) { return Stream_->Unpack(stored); }

  // Unlocking walks each group's children in their exact document order (childOrder), then any
  // children not recorded there by groupChildOrder; it leaves each group with groupChildOrder 0
  // and no childOrder. An entry's own values come before its history entries.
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

// Stream IDs: 0 none, 2 Salsa20, 3 ChaCha20; any other gives ErrUnsupportedStreamType.
Result<StreamManager> NewStreamManager(uint32_t id, ByteView key);

}  // namespace kdbx
