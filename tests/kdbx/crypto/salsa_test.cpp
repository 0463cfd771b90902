// The Salsa20 protected-value stream against a Salsa20 block function written out here from the
// algorithm's definition, itself checked against the eSTREAM vectors.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <array>

#include "kdbx/crypto/gcrypt_support.h"
#include "kdbx/crypto/salsa.h"
#include "kdbx/reader.h"

namespace kdbx::crypto {

using base::Bytes, base::Hex, base::LoadU32, base::StoreU32;

namespace {

using kdbx::testing::FromHex;
using kdbx::testing::Hash;
using kdbx::testing::Keystream;
using kdbx::testing::Pattern;
using kdbx::testing::Xor;

uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void Quarter(std::array<uint32_t, 16>& x, int a, int b, int c, int d) {
  x[b] ^= Rotl(x[a] + x[d], 7);
  x[c] ^= Rotl(x[b] + x[a], 9);
  x[d] ^= Rotl(x[c] + x[b], 13);
  x[a] ^= Rotl(x[d] + x[c], 18);
}

// n bytes of Salsa20/20 keystream for a 32-byte key and an 8-byte nonce, counter from 0.
Bytes ReferenceSalsa20(ByteView key, ByteView nonce, std::size_t n) {
  const uint32_t sigma[4] = {0x61707865, 0x3320646E, 0x79622D32, 0x6B206574};
  std::array<uint32_t, 16> state = {sigma[0], LoadU32(key), LoadU32(key.subspan(4)), LoadU32(key.subspan(8)),
                                    LoadU32(key.subspan(12)), sigma[1], LoadU32(nonce), LoadU32(nonce.subspan(4)),
                                    0, 0, sigma[2], LoadU32(key.subspan(16)), LoadU32(key.subspan(20)),
                                    LoadU32(key.subspan(24)), LoadU32(key.subspan(28)), sigma[3]};
  Bytes out;
  while (out.size() < n) {
    std::array<uint32_t, 16> x = state;
    for (int i = 0; i < 10; ++i) {
      Quarter(x, 0, 4, 8, 12);
      Quarter(x, 5, 9, 13, 1);
      Quarter(x, 10, 14, 2, 6);
      Quarter(x, 15, 3, 7, 11);
      Quarter(x, 0, 1, 2, 3);
      Quarter(x, 5, 6, 7, 4);
      Quarter(x, 10, 11, 8, 9);
      Quarter(x, 15, 12, 13, 14);
    }
    for (int i = 0; i < 16; ++i) {
      uint8_t word[4];
      StoreU32(word, x[i] + state[i]);
      out.insert(out.end(), word, word + 4);
    }
    if (++state[8] == 0) ++state[9];
  }
  out.resize(n);
  return out;
}

TEST(SalsaTest, ReferenceMatchesESTREAMVector) {
  // eSTREAM Salsa20/20, 256-bit key, set 1 vector 0: blocks 0 and 3.
  Bytes key(32, 0);
  key[0] = 0x80;
  const Bytes stream = ReferenceSalsa20(key, Bytes(8, 0), 256);
  EXPECT_EQ(Hex(ByteView(stream).first(64)),
            Hex(FromHex("E3BE8FDD8BECA2E3EA8EF9475B29A6E7003951E1097A5C38D23B7A5FAD9F6844"
                        "B22C97559E2723C7CBBD3FE4FC8D9A0744652A83E72A9C461876AF4D7EF1A117")));
  EXPECT_EQ(Hex(ByteView(stream).subspan(192, 64)),
            Hex(FromHex("57BE81F47B17D9AE7C4FF15429A73E10ACF250ED3A90A93C711308A74C6216A9"
                        "ED84CD126DA7F28E8ABF8BB63517E1CA98E712F4FB2E1A6AED9FDC73291FAA17")));
}

TEST(SalsaTest, LibgcryptKeystreamMatchesReference) {
  const Bytes key = Hash(GCRY_MD_SHA256, Pattern(32, 9));
  const Bytes iv(SalsaIV.begin(), SalsaIV.end());
  EXPECT_EQ(Hex(iv), "e830094b97205d2a");
  EXPECT_EQ(Hex(Keystream(GCRY_CIPHER_SALSA20, key, iv, 5 * 64 + 11)), Hex(ReferenceSalsa20(key, iv, 5 * 64 + 11)));
}

// The stream's key is the SHA-256 of the stream key, of any length; values take consecutive
// keystream bytes.
TEST(SalsaTest, StreamFollowsReferenceKeystream) {
  for (std::size_t keySize : {0, 1, 32, 64, 100}) {
    SCOPED_TRACE(keySize);
    const Bytes streamKey = Pattern(keySize, 21);
    const Bytes ks = ReferenceSalsa20(Hash(GCRY_MD_SHA256, streamKey), Bytes(SalsaIV.begin(), SalsaIV.end()), 200);
    auto s = NewSalsaStream(streamKey);
    ASSERT_TRUE(s);
    const Bytes a = Pattern(130, 1), b = Pattern(70, 2);
    const Bytes storedA = Xor(a, ByteView(ks).first(130)), storedB = Xor(b, ByteView(ks).subspan(130, 70));
    EXPECT_EQ(Hex(s->Apply(storedA)), Hex(a));
    EXPECT_EQ(Hex(s->Apply(storedB)), Hex(b));
  }
}

}  // namespace
}  // namespace kdbx::crypto
