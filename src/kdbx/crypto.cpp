// Choosing the payload cipher and the protected-value stream by their IDs.
#include "kdbx/crypto.h"

#include "kdbx/crypto/aes.h"
#include "kdbx/crypto/chacha.h"
#include "kdbx/crypto/insecure.h"
#include "kdbx/crypto/salsa.h"
#include "kdbx/crypto/twofish.h"

namespace kdbx {

using base::ErrUnsupportedEncrypterType, base::ErrUnsupportedStreamType, base::Fail;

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
  return StreamManager(std::make_unique<KeystreamStream>(std::make_unique<T>(std::move(*made)), true));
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
      return StreamManager(std::make_unique<KeystreamStream>(std::make_unique<crypto::InsecureStream>(), false));
    case 2:
      return ManageStream(crypto::NewSalsaStream(key));
    case 3:
      return ManageStream(crypto::NewChaChaStream(key));
    default:
      return Fail(ErrUnsupportedStreamType());
  }
}

}  // namespace kdbx
