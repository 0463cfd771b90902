// A writer's view of the protected-value streams for tests: the keystream of a stream ID straight
// from libgcrypt, handed out in order.
#pragma once

#include <gcrypt.h>

#include <string>
#include <string_view>

#include "kdbx/base64.h"
#include "kdbx/crypto/gcrypt_support.h"

namespace kdbx::testing {
using base::AsBytes;

inline Bytes StreamKeystream(uint32_t id, ByteView streamKey, std::size_t n) {
  if (id == 2) {
    const Bytes iv = FromHex("e830094b97205d2a");
    return Keystream(GCRY_CIPHER_SALSA20, Hash(GCRY_MD_SHA256, streamKey), iv, n);
  }
  const Bytes h = Hash(GCRY_MD_SHA512, streamKey);
  return Keystream(GCRY_CIPHER_CHACHA20, ByteView(h).first(32), ByteView(h).subspan(32, 12), n);
}

// Enciphers clear values one after the other, as a writer of the document would.
class StreamWriter {
 public:
  StreamWriter(uint32_t id, ByteView streamKey) : id_(id), ks_(StreamKeystream(id, streamKey, 1 << 16)) {}

  std::string Store(std::string_view clear) {
    if (id_ == 0) return std::string(clear);
    const Bytes x = Xor(AsBytes(clear), ByteView(ks_).subspan(pos_, clear.size()));
    pos_ += clear.size();
    return Base64Encode(x);
  }
  // The keystream bytes from position at on, for checks of exact positions.
  ByteView At(std::size_t at, std::size_t n) const { return ByteView(ks_).subspan(at, n); }

 private:
  uint32_t id_;
  Bytes ks_;
  std::size_t pos_ = 0;
};

// The protected-value streams that have a keystream, by name and stream ID.
struct KeystreamCase {
  const char* name;
  uint32_t id;
};
inline constexpr KeystreamCase kKeystreams[] = {{"salsa20", 2}, {"chacha20", 3}};

}  // namespace kdbx::testing
