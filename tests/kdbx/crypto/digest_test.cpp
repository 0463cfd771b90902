/*
 * Checks SHA-256, SHA-512 and HMAC-SHA256 against fixed digests. Each function takes its message
 * as a list of pieces, hashed as if joined, and writes into an array supplied by the caller.
 */
#include "kdbx/crypto/digest.h"

#include <gtest/gtest.h>

#include <array>

namespace kdbx::crypto {

using base::AsBytes, base::Bytes, base::Hex, base::ToBytes;

namespace {

TEST(DigestTest, KnownAnswersWholeAndInParts) {
  std::array<uint8_t, 32> whole{}, parts{};
  Sha256({AsBytes("abc")}, whole);
  // Splitting "abc" into "a", nothing and "bc" must not change the digest: piece boundaries leave
  // no trace, and an empty piece adds nothing.
  Sha256({AsBytes("a"), {}, AsBytes("bc")}, parts);
  EXPECT_EQ(Hex(whole), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Hex(parts), Hex(whole));

  std::array<uint8_t, 64> sha512{};
  Sha512({AsBytes("ab"), AsBytes("c")}, sha512);
  EXPECT_EQ(Hex(sha512),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
}

// RFC 4231 case 2, a key longer than the block (hashed first) and the empty key; the last two
// as Python's hmac module computes them.
TEST(DigestTest, HmacSha256KnownAnswers) {
  // HMAC-SHA256 works on 64-byte blocks, so these 131 bytes, 00 to 82, take the path that first
  // hashes the key down to 32 bytes.
  Bytes longKey(131);
  for (std::size_t i = 0; i < longKey.size(); ++i) longKey[i] = static_cast<uint8_t>(i);
  struct Case {
    Bytes key;
    std::string data;
    const char* mac;
  };
  const Case cases[] = {
      {ToBytes("Jefe"), "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {longKey, "Test Using Larger Than Block-Size Key - Hash Key First",
       "d3a7e18455d60dc2770832b7373c29927745976a2cf1c0040ee11d0688406a30"},
      {{}, "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const auto& c : cases) {
    std::array<uint8_t, 32> mac{};
    HmacSha256(c.key, {AsBytes(c.data)}, mac);
    EXPECT_EQ(Hex(mac), c.mac) << c.data;
  }
}

}  // namespace
}  // namespace kdbx::crypto
