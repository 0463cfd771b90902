// Choosing the payload cipher and the protected-value stream, and walking a document's groups and
// entries so that the keystream meets the protected values in the order they were written.
#include "kdbx/crypto.h"

#include "kdbx/crypto/aes.h"
#include "kdbx/crypto/chacha.h"
#include "kdbx/crypto/insecure.h"
#include "kdbx/crypto/salsa.h"
#include "kdbx/crypto/twofish.h"
#include "kdbx/group.h"

namespace kdbx {

const Bytes CipherAES = {0x31, 0xC1, 0xF2, 0xE6, 0xBF, 0x71, 0x43, 0x50,
                         0xBE, 0x58, 0x05, 0x21, 0x6A, 0xFC, 0x5A, 0xFF};
const Bytes CipherTwoFish = {0xAD, 0x68, 0xF2, 0x9F, 0x57, 0x6F, 0x4B, 0xB9,
                             0xA3, 0x6A, 0xD4, 0x7A, 0xF9, 0x65, 0x34, 0x6C};
const Bytes CipherChaCha20 = {0xD6, 0x03, 0x8A, 0x2B, 0x8B, 0x6F, 0x4C, 0xB5,
                              0xA5, 0x24, 0x33, 0x9A, 0x31, 0xDB, 0xB5, 0x9A};

namespace {

template <class T>
Result<EncrypterManager> Manage(Result<T> made) {
  if (!made) return Fail(made.error());
  return EncrypterManager(std::make_unique<T>(std::move(*made)));
}

template <class T>
Result<StreamManager> ManageStream(Result<T> made) {
  if (!made) return Fail(made.error());
  return StreamManager(std::make_unique<T>(std::move(*made)));
}

}  // namespace

Result<EncrypterManager> NewEncrypterManager(const OptBytes& cipherID, ByteView key, const OptBytes& iv) {
  // An absent IV is refused by each cipher as one of the wrong size.
  const ByteView ivBytes = iv ? ByteView(*iv) : ByteView();
  if (!cipherID) return Fail(ErrUnsupportedEncrypterType());
  if (*cipherID == CipherChaCha20) return Manage(crypto::NewChaChaEncrypter(key, ivBytes));
  if (*cipherID == CipherTwoFish) return Manage(crypto::NewTwoFishEncrypter(key, ivBytes));
  if (*cipherID == CipherAES) return Manage(crypto::NewAESEncrypter(key, ivBytes));
  return Fail(ErrUnsupportedEncrypterType());
}

Result<StreamManager> NewStreamManager(uint32_t id, ByteView key) {
  switch (id) {
    case 0:
      return StreamManager(std::make_unique<crypto::InsecureStream>());
    case 2:
      return ManageStream(crypto::NewSalsaStream(key));
    case 3:
      return ManageStream(crypto::NewChaChaStream(key));
    default:
      return Fail(ErrUnsupportedStreamType());
  }
}

void StreamManager::UnlockProtectedGroups(std::vector<Group>& groups) {
  for (Group& g : groups) UnlockProtectedGroup(g);
}

// The children are visited in the order the document reader recorded; children it did not record
// (a group built in memory) follow, subgroups first when the first child was a group. Afterwards
// the group holds clear text and no order: a later lock pass writes entries first, and an unlock
// pass after that must read them in the same order.
void StreamManager::UnlockProtectedGroup(Group& group) {
  std::size_t entries = 0;
  std::size_t groups = 0;
  for (ChildKind kind : group.childOrder) {
    if (kind == ChildKind::Entry) {
      if (entries < group.Entries.size()) UnlockProtectedEntry(group.Entries[entries++]);
    } else if (groups < group.Groups.size()) {
      UnlockProtectedGroup(group.Groups[groups++]);
    }
  }
  auto restOfEntries = [&] {
    for (; entries < group.Entries.size(); ++entries) UnlockProtectedEntry(group.Entries[entries]);
  };
  auto restOfGroups = [&] {
    for (; groups < group.Groups.size(); ++groups) UnlockProtectedGroup(group.Groups[groups]);
  };
  if (group.groupChildOrder == 2) {
    restOfGroups();
    restOfEntries();
  } else {
    restOfEntries();
    restOfGroups();
  }
  group.groupChildOrder = 0;
  group.childOrder.clear();
}

void StreamManager::UnlockProtectedEntries(std::vector<Entry>& entries) {
  for (Entry& e : entries) UnlockProtectedEntry(e);
}

void StreamManager::UnlockProtectedEntry(Entry& entry) {
  for (ValueData& v : entry.Values) {
    if (v.Value.Protected.Bool) v.Value.Content = Unpack(AsText(v.Value.Content));
  }
  for (History& h : entry.Histories) UnlockProtectedEntries(h.Entries);
}

void StreamManager::LockProtectedGroups(std::vector<Group>& groups) {
  for (Group& g : groups) LockProtectedGroup(g);
}

void StreamManager::LockProtectedGroup(Group& group) {
  LockProtectedEntries(group.Entries);
  LockProtectedGroups(group.Groups);
}

void StreamManager::LockProtectedEntries(std::vector<Entry>& entries) {
  for (Entry& e : entries) LockProtectedEntry(e);
}

void StreamManager::LockProtectedEntry(Entry& entry) {
  for (ValueData& v : entry.Values) {
    if (v.Value.Protected.Bool) v.Value.Content = Pack(v.Value.Content);
  }
  for (History& h : entry.Histories) LockProtectedEntries(h.Entries);
}

}  // namespace kdbx
