// The AES round transform against FIPS-197 and libgcrypt; Argon2 has a file of its own.
#include "kdbx/crypto/kdf.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "kdbx/crypto/digest.h"

namespace kdbx::crypto {

using base::Bytes, base::ErrorKind, base::Hex;

namespace {

Bytes FromHex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

Bytes Counting(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i);
  return out;
}

// The round transform by the definition: one libgcrypt single-block encryption per half and round,
// the halves done one after the other rather than side by side.
Bytes SequentialHalves(ByteView key, ByteView block, uint64_t rounds) {
  EnsureGcrypt();
  const int algo = key.size() == 16 ? GCRY_CIPHER_AES128 : key.size() == 24 ? GCRY_CIPHER_AES192 : GCRY_CIPHER_AES256;
  gcry_cipher_hd_t h;
  EXPECT_EQ(gcry_cipher_open(&h, algo, GCRY_CIPHER_MODE_ECB, 0), 0u);
  EXPECT_EQ(gcry_cipher_setkey(h, key.data(), key.size()), 0u);
  Bytes out(block.begin(), block.end());
  for (int half = 0; half < 2; ++half) {
    for (uint64_t n = 0; n < rounds; ++n) gcry_cipher_encrypt(h, out.data() + 16 * half, 16, nullptr, 0);
  }
  gcry_cipher_close(h);
  return out;
}

std::vector<AesEngine> Engines() {
  std::vector<AesEngine> engines = {AesEngine::Auto, AesEngine::Gcrypt};
  if (HasAesNi()) engines.push_back(AesEngine::AesNi);
  return engines;
}

const char* Name(AesEngine e) { return e == AesEngine::Auto ? "auto" : e == AesEngine::Gcrypt ? "gcrypt" : "aes-ni"; }

// FIPS-197 appendix C: the same plaintext under a 128-, 192- and 256-bit key.
TEST(AesTransformTest, OneRoundIsTheFipsKnownAnswerInBothHalves) {
  const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
  struct Case {
    std::size_t keySize;
    const char* cipher;
  };
  const Case cases[] = {
      {16, "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {32, "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (AesEngine engine : Engines()) {
    for (const auto& c : cases) {
      std::array<uint8_t, 32> block;
      std::memcpy(block.data(), plain.data(), 16);
      std::memcpy(block.data() + 16, plain.data(), 16);
      ASSERT_TRUE(AesTransform(Counting(c.keySize), block, 1, engine));
      EXPECT_EQ(Hex(block), std::string(c.cipher) + c.cipher) << Name(engine) << " key " << c.keySize;
    }
  }
}

TEST(AesTransformTest, EveryEngineEqualsHalvesDoneOneAfterTheOther) {
  const Bytes start = FromHex("6a09e667f3bcc908bb67ae8584caa73b3c6ef372fe94f82ba54ff53a5f1d36f1");
  for (AesEngine engine : Engines()) {
    for (std::size_t keySize : {16, 24, 32}) {
      Bytes key = Counting(keySize);
      key[0] = 0xA5;  // a key whose schedule differs from the known-answer one
      for (uint64_t rounds : {0, 1, 2, 3, 17, 1000}) {
        std::array<uint8_t, 32> block;
        std::memcpy(block.data(), start.data(), 32);
        ASSERT_TRUE(AesTransform(key, block, rounds, engine));
        EXPECT_EQ(Hex(block), Hex(SequentialHalves(key, start, rounds)))
            << Name(engine) << " key " << keySize << " rounds " << rounds;
      }
    }
  }
}

TEST(AesTransformTest, RefusesKeysAesCannotTake) {
  for (std::size_t keySize : {0, 1, 15, 17, 20, 31, 33, 64}) {
    for (AesEngine engine : Engines()) {
      std::array<uint8_t, 32> block{};
      block[0] = 7;
      auto got = AesTransform(Bytes(keySize, 1), block, 0, engine);
      ASSERT_FALSE(got) << keySize;
      EXPECT_EQ(got.error(), base::Error(ErrorKind::Cipher, "crypto/aes: invalid key size " + std::to_string(keySize)));
      EXPECT_EQ(block[0], 7) << "block changed although the key was refused";
    }
  }
}

}  // namespace
}  // namespace kdbx::crypto
