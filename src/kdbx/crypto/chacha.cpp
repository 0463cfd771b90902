// ChaCha20 keystreams through libgcrypt, with the HChaCha20 subkey step that libgcrypt lacks.
#include "kdbx/crypto/chacha.h"

#include <gcrypt.h>

#include <array>
#include <cstdint>

namespace kdbx::crypto {

using base::ErrorKind, base::Fail, base::LoadU32, base::StoreU32, base::WipeMemory;

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kXNonceSize = 24;

uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void QuarterRound(std::array<uint32_t, 16>& x, int a, int b, int c, int d) {
  x[a] += x[b]; x[d] = Rotl(x[d] ^ x[a], 16);
  x[c] += x[d]; x[b] = Rotl(x[b] ^ x[c], 12);
  x[a] += x[b]; x[d] = Rotl(x[d] ^ x[a], 8);
  x[c] += x[d]; x[b] = Rotl(x[b] ^ x[c], 7);
}

Result<ChaChaStream> Keyed(ByteView key, ByteView nonce) {
  auto cipher = CipherHandle::Open(GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_STREAM, "chacha20");
  if (!cipher) return Fail(cipher.error());
  if (auto st = cipher->SetKey(key, "chacha20"); !st) return Fail(st.error());
  if (auto st = cipher->SetIV(nonce, "chacha20"); !st) return Fail(st.error());
  return ChaChaStream(std::move(*cipher));
}

}  // namespace

// Hand-written because libgcrypt offers ChaCha20 but not its HChaCha20 key-derivation step.
SecureBytes HChaCha20(ByteView key, ByteView nonce) {
  if (key.size() != kKeySize || nonce.size() != 16) return {};
  std::array<uint32_t, 16> x = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (int i = 0; i < 8; ++i) x[4 + i] = LoadU32(key.subspan(4 * i));
  for (int i = 0; i < 4; ++i) x[12 + i] = LoadU32(nonce.subspan(4 * i));
  for (int round = 0; round < 10; ++round) {
    QuarterRound(x, 0, 4, 8, 12);
    QuarterRound(x, 1, 5, 9, 13);
    QuarterRound(x, 2, 6, 10, 14);
    QuarterRound(x, 3, 7, 11, 15);
    QuarterRound(x, 0, 5, 10, 15);
    QuarterRound(x, 1, 6, 11, 12);
    QuarterRound(x, 2, 7, 8, 13);
    QuarterRound(x, 3, 4, 9, 14);
  }
  SecureBytes out(32);
  for (int i = 0; i < 4; ++i) StoreU32(out.data() + 4 * i, x[i]);
  for (int i = 0; i < 4; ++i) StoreU32(out.data() + 16 + 4 * i, x[12 + i]);
  WipeMemory(x.data(), sizeof x);
  return out;
}

Result<ChaChaStream> NewChaChaEncrypter(ByteView key, ByteView iv) {
  if (key.size() != kKeySize) return Fail(ErrorKind::Cipher, "chacha20: wrong key size");
  if (iv.size() == kNonceSize) return Keyed(key, iv);
  if (iv.size() != kXNonceSize) return Fail(ErrorKind::Cipher, "chacha20: wrong nonce size");
  SecureBytes subkey = HChaCha20(key, iv.first(16));
  std::array<uint8_t, kNonceSize> nonce{};
  std::copy(iv.begin() + 16, iv.end(), nonce.begin() + 4);
  return Keyed(subkey, nonce);
}

Result<ChaChaStream> NewChaChaStream(ByteView streamKey) {
  EnsureGcrypt();
  SecureBytes h(64);
  gcry_md_hash_buffer(GCRY_MD_SHA512, h.data(), streamKey.data(), streamKey.size());
  return NewChaChaEncrypter(ByteView(h).first(kKeySize), ByteView(h).subspan(kKeySize, kNonceSize));
}

}  // namespace kdbx::crypto
