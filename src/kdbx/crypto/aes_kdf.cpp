// The AES round transform of key derivation: AES-NI on CPUs that have it, libgcrypt elsewhere.
#include <gcrypt.h>
#include <immintrin.h>

#include <bit>
#include <cstring>

#include "kdbx/crypto/digest.h"
#include "kdbx/crypto/kdf.h"

namespace kdbx::crypto {

using base::ErrorKind, base::Fail;

namespace {

// Hand-written: this loop is most of the cost of opening a file, and libraries reach 0.6-0.87 of the hardware on it.
// The intrinsics live only in functions compiled for AES-NI, so the program stays portable and checks the CPU at run time.

constexpr int kMaxRounds = 14;

// SubWord of FIPS-197 from the AES S-box that aeskeygenassist applies to its second dword.
__attribute__((target("aes,sse4.1"))) uint32_t SubWord(uint32_t w) {
  __m128i v = _mm_shuffle_epi32(_mm_cvtsi32_si128(static_cast<int>(w)), 0x00);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_aeskeygenassist_si128(v, 0)));
}

// The key schedule of FIPS-197 word by word, for all three key sizes; words hold their four key
// bytes in memory order, so RotWord is a right rotation by 8 on this little-endian machine.
// Runs once per derivation, so clarity wins over speed.
__attribute__((target("aes,sse4.1"))) int ExpandKey(ByteView key, __m128i* roundKeys) {
  const int nk = static_cast<int>(key.size() / 4);
  const int nr = nk + 6;
  uint32_t w[4 * (kMaxRounds + 1)];
  std::memcpy(w, key.data(), key.size());
  uint32_t rcon = 1;
  for (int i = nk; i < 4 * (nr + 1); ++i) {
    uint32_t t = w[i - 1];
    if (i % nk == 0) {
      t = std::rotr(SubWord(t), 8) ^ rcon;
      rcon = ((rcon << 1) ^ ((rcon & 0x80) ? 0x1b : 0)) & 0xff;
    } else if (nk > 6 && i % nk == 4) {
      t = SubWord(t);
    }
    w[i] = w[i - nk] ^ t;
  }
  for (int r = 0; r <= nr; ++r) roundKeys[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 4 * r));
  return nr;
}

// Both halves advance through each AES round side by side, so the two dependency chains share the
// AES unit. The first round's key whitening is folded into the previous round's last key, which
// leaves exactly Nr AES instructions per half and round; it is undone once at the end.
template <int Nr>
__attribute__((target("aes,sse4.1"))) void RunRounds(const __m128i* roundKeys, uint8_t* block, uint64_t rounds) {
  __m128i k[Nr + 1];
  for (int i = 0; i <= Nr; ++i) k[i] = roundKeys[i];
  const __m128i lastAndFirst = _mm_xor_si128(k[Nr], k[0]);
  __m128i a = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)), k[0]);
  __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16)), k[0]);
  for (uint64_t n = 0; n < rounds; ++n) {
#pragma GCC unroll 16
    for (int i = 1; i < Nr; ++i) {
      a = _mm_aesenc_si128(a, k[i]);
      b = _mm_aesenc_si128(b, k[i]);
    }
    a = _mm_aesenclast_si128(a, lastAndFirst);
    b = _mm_aesenclast_si128(b, lastAndFirst);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(block), _mm_xor_si128(a, k[0]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 16), _mm_xor_si128(b, k[0]));
}

__attribute__((target("aes,sse4.1"))) void AesNiTransform(ByteView key, uint8_t* block, uint64_t rounds) {
  __m128i roundKeys[kMaxRounds + 1];
  switch (ExpandKey(key, roundKeys)) {
    case 10: RunRounds<10>(roundKeys, block, rounds); break;
    case 12: RunRounds<12>(roundKeys, block, rounds); break;
    default: RunRounds<14>(roundKeys, block, rounds); break;
  }
}

Status GcryptTransform(ByteView key, uint8_t* block, uint64_t rounds) {
  EnsureGcrypt();
  const int algo = key.size() == 16 ? GCRY_CIPHER_AES128 : key.size() == 24 ? GCRY_CIPHER_AES192 : GCRY_CIPHER_AES256;
  gcry_cipher_hd_t h = nullptr;
  auto fail = [&h](gcry_error_t err) {
    if (h != nullptr) gcry_cipher_close(h);
    return Fail(ErrorKind::Cipher, std::string("crypto/aes: ") + gcry_strerror(err));
  };
  if (gcry_error_t err = gcry_cipher_open(&h, algo, GCRY_CIPHER_MODE_ECB, 0)) return fail(err);
  if (gcry_error_t err = gcry_cipher_setkey(h, key.data(), key.size())) return fail(err);
  // ECB over the 32 bytes is exactly the two independent single-block encryptions.
  for (uint64_t n = 0; n < rounds; ++n) {
    if (gcry_error_t err = gcry_cipher_encrypt(h, block, 32, nullptr, 0)) return fail(err);
  }
  gcry_cipher_close(h);
  return {};
}

}  // namespace

bool HasAesNi() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
  }();
  return has;
}

Status AesTransform(ByteView key, std::span<uint8_t, 32> block, uint64_t rounds, AesEngine engine) {
  if (key.size() != 16 && key.size() != 24 && key.size() != 32) {
    return Fail(ErrorKind::Cipher, "crypto/aes: invalid key size " + std::to_string(key.size()));
  }
  if (engine == AesEngine::Auto) engine = HasAesNi() ? AesEngine::AesNi : AesEngine::Gcrypt;
  if (engine == AesEngine::Gcrypt) return GcryptTransform(key, block.data(), rounds);
  if (!HasAesNi()) return Fail(ErrorKind::Cipher, "crypto/aes: this CPU has no AES-NI");
  AesNiTransform(key, block.data(), rounds);
  return {};
}

}  // namespace kdbx::crypto
