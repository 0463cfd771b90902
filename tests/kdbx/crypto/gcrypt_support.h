// Independent libgcrypt calls that the cipher, stream and block tests compare against.
#pragma once

#include <gcrypt.h>

#include <string>
#include <string_view>

#include "base/bytes.h"

namespace kdbx::testing {

using base::ByteView, base::Bytes;

inline Bytes FromHex(std::string_view hex) {
  Bytes out;
  int nibble = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;  // spaces and line breaks in long vectors
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<uint8_t>(nibble << 4 | v));
      nibble = -1;
    }
  }
  return out;
}

template <class A, class B>
Bytes Concat(const A& a, const B& b) {
  Bytes out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

inline Bytes Hash(int algo, ByteView data) {
  gcry_check_version(nullptr);
  Bytes out(gcry_md_get_algo_dlen(algo));
  gcry_md_hash_buffer(algo, out.data(), data.data(), data.size());
  return out;
}

// Through the MAC interface, not the hash-buffers call that the library uses.
inline Bytes HmacSha256(ByteView key, ByteView message) {
  gcry_check_version(nullptr);
  gcry_mac_hd_t h;
  gcry_mac_open(&h, GCRY_MAC_HMAC_SHA256, 0, nullptr);
  gcry_mac_setkey(h, key.data(), key.size());
  gcry_mac_write(h, message.data(), message.size());
  Bytes out(32);
  size_t len = out.size();
  gcry_mac_read(h, out.data(), &len);
  gcry_mac_close(h);
  return out;
}

// n bytes of a stream cipher's keystream from its start.
inline Bytes Keystream(int algo, ByteView key, ByteView iv, std::size_t n) {
  gcry_check_version(nullptr);
  gcry_cipher_hd_t h;
  gcry_cipher_open(&h, algo, GCRY_CIPHER_MODE_STREAM, 0);
  gcry_cipher_setkey(h, key.data(), key.size());
  gcry_cipher_setiv(h, iv.data(), iv.size());
  Bytes out(n, 0);
  gcry_cipher_encrypt(h, out.data(), out.size(), nullptr, 0);
  gcry_cipher_close(h);
  return out;
}

// One block cipher applied block by block (ECB), so tests can chain CBC by hand.
inline Bytes Ecb(int algo, ByteView key, ByteView data, bool decrypt) {
  gcry_check_version(nullptr);
  gcry_cipher_hd_t h;
  gcry_cipher_open(&h, algo, GCRY_CIPHER_MODE_ECB, 0);
  gcry_cipher_setkey(h, key.data(), key.size());
  Bytes out(data.size());
  if (decrypt) gcry_cipher_decrypt(h, out.data(), out.size(), data.data(), data.size());
  else gcry_cipher_encrypt(h, out.data(), out.size(), data.data(), data.size());
  gcry_cipher_close(h);
  return out;
}

inline Bytes Xor(ByteView a, ByteView b) {
  Bytes out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] ^ b[i];
  return out;
}

inline Bytes Pattern(std::size_t n, uint8_t seed) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 3));
  return out;
}

}  // namespace kdbx::testing
