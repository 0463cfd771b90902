#include "kdbx/crypto/kdf.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "kdbx/crypto/digest.h"

namespace kdbx::crypto {
namespace {

Bytes Repeat(uint8_t b, std::size_t n) { return Bytes(n, b); }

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

// RFC 9106, section 5: 32 KiB, 3 passes, 4 lanes, with a secret and associated data, which the
// file format never passes, so only this layer can be checked against the published tags.
TEST(Argon2Test, MatchesTheRfcVectors) {
  const Bytes password = Repeat(0x01, 32), salt = Repeat(0x02, 16), secret = Repeat(0x03, 8), ad = Repeat(0x04, 12);
  struct Case {
    Argon2Type type;
    const char* tag;
  };
  const Case cases[] = {
      {Argon2Type::D, "512b391b6f1162975371d30919734294f868e3be3984f3c1a13a4db9fabe4acb"},
      {Argon2Type::ID, "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659"},
  };
  for (const auto& c : cases) {
    Argon2Params p{c.type, 3, 32, 4, password, salt, secret, ad};
    std::array<uint8_t, 32> tag{};
    ASSERT_TRUE(Argon2(p, tag)) << c.tag;
    EXPECT_EQ(Hex(tag), c.tag);
  }
}

TEST(Argon2Test, RefusesParametersThatCannotRun) {
  const Bytes password = Repeat(0x01, 32), salt = Repeat(0x02, 16), shortSalt = Repeat(0x02, 7);
  struct Case {
    const char* name;
    Argon2Params params;
    const char* message;
  };
  const Case cases[] = {
      {"salt of 7 bytes", {Argon2Type::D, 1, 64, 2, password, shortSalt, {}, {}}, "argon2: salt is too short"},
      {"no passes", {Argon2Type::D, 0, 64, 2, password, salt, {}, {}}, "argon2: time cost is too small"},
      {"no lanes", {Argon2Type::D, 1, 64, 0, password, salt, {}, {}}, "argon2: too few lanes"},
      {"below 8 KiB per lane", {Argon2Type::ID, 1, 15, 2, password, salt, {}, {}}, "argon2: memory cost is too small"},
  };
  for (const auto& c : cases) {
    std::array<uint8_t, 32> tag{};
    auto got = Argon2(c.params, tag);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().Is(ErrorKind::Kdf)) << c.name;
    EXPECT_EQ(got.error().message(), c.message) << c.name;
  }
}

TEST(Argon2Test, EightByteSaltRuns) {
  const Bytes password = Repeat(0x01, 32), salt = Repeat(0x02, 8);
  std::array<uint8_t, 32> tag{};
  EXPECT_TRUE(Argon2({Argon2Type::D, 1, 16, 2, password, salt, {}, {}}, tag));
  EXPECT_NE(Hex(tag), std::string(64, '0'));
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
      EXPECT_TRUE(got.error().Is(ErrorKind::Cipher));
      EXPECT_EQ(got.error().message(), "crypto/aes: invalid key size " + std::to_string(keySize));
      EXPECT_EQ(block[0], 7) << "block changed although the key was refused";
    }
  }
}

}  // namespace
}  // namespace kdbx::crypto
