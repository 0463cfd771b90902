// AES-CBC and Twofish-CBC: published vectors, chaining checked block by block, and the refusals.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <functional>

#include "kdbx/crypto/aes.h"
#include "kdbx/crypto/gcrypt_support.h"
#include "kdbx/crypto/twofish.h"

namespace kdbx::crypto {

using base::Bytes, base::ErrorKind, base::Hex;

namespace {

using kdbx::testing::Ecb;
using kdbx::testing::FromHex;
using kdbx::testing::Pattern;
using kdbx::testing::Xor;

using Make = std::function<Result<std::unique_ptr<Encrypter>>(ByteView key, ByteView iv)>;

// Turns a factory for a concrete cipher into one that returns the Encrypter interface, so that one
// loop can test both ciphers. T is deduced from the factory's return type, and the made object is
// moved to the heap.
template <class T>
Make Maker(Result<T> (*make)(ByteView, ByteView)) {
  return [make](ByteView key, ByteView iv) -> Result<std::unique_ptr<Encrypter>> {
    auto made = make(key, iv);
    // The error is passed on as it is, because the refusal test compares its kind and message.
    if (!made) return Fail(made.error());
    return std::make_unique<T>(std::move(*made));
  };
}

struct Cipher {
  // More than a label: the expected error messages begin with it, and the refusal test picks its
  // bad key size by it.
  const char* name;
  Make make;
  int algo;  // the plain libgcrypt block cipher for the hand-made chain
};

// Both libgcrypt algorithms take a 32-byte key, so the tests can use one key for either row.
const Cipher kCiphers[] = {
    {"aes", Maker(NewAESEncrypter), GCRY_CIPHER_AES256},
    {"twofish", Maker(NewTwoFishEncrypter), GCRY_CIPHER_TWOFISH},
};

TEST(CbcTest, PublishedVectors) {
  struct Case {
    const char* name;
    Make make;
    // All four are hex. The key's length sets its size: 64 digits are 32 bytes, and the last
    // Twofish row has 32 digits for a 16-byte key.
    const char *key, *iv, *plain, *cipher;
  };
  const Case cases[] = {
      // SP 800-38A F.2.5 / F.2.6, CBC-AES256.
      {"aes-256 sp800-38a", Maker(NewAESEncrypter),
       "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", "000102030405060708090a0b0c0d0e0f",
       "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
       "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710",
       "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
       "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
      // Twofish known answers; with a zero IV the first CBC block is the plain block cipher.
      {"twofish-256 kat", Maker(NewTwoFishEncrypter),
       "d43bb7556ea32e46f2a282b7d45b4e0d57ff739d4dc92c1bd7fc01700cc8216f", "00000000000000000000000000000000",
       "90afe91bb288544f2c32dc239b2635e6", "6cb4561c40bf0a9705931cb6d408e7fa"},
      {"twofish-256 zero key", Maker(NewTwoFishEncrypter),
       "0000000000000000000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
       "00000000000000000000000000000000", "57ff739d4dc92c1bd7fc01700cc8216f"},
      {"twofish-128 zero key", Maker(NewTwoFishEncrypter), "00000000000000000000000000000000",
       "00000000000000000000000000000000", "00000000000000000000000000000000", "9f589f5cf6122c32b6bfec2f2ae8c35a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = c.make(FromHex(c.key), FromHex(c.iv));
    ASSERT_TRUE(e) << e.error().message();
    const Bytes plain = FromHex(c.plain), cipher = FromHex(c.cipher);
    // The AES row has 64 bytes, four blocks, so three of them depend on the ciphertext before
    // them. The Twofish rows are one block long and say nothing about chaining, which the next
    // test covers. Both directions run on one object, which works because each call begins at the
    // IV.
    EXPECT_EQ(Hex((*e)->Encrypt(plain)), Hex(cipher));
    EXPECT_EQ(Hex((*e)->Decrypt(cipher)), Hex(plain));
  }
}

// Each plaintext block is the block decryption XOR-ed with the previous ciphertext block (the IV
// for the first); a cipher in the wrong mode or with the wrong IV fails this.
TEST(CbcTest, DecryptionChainsLikeHandMadeCbc) {
  // Any 80 bytes will do as ciphertext, since decryption checks no padding and no authentication.
  const Bytes key = Pattern(32, 1), iv = Pattern(16, 99), ciphertext = Pattern(5 * 16, 42);
  for (const auto& c : kCiphers) {
    SCOPED_TRACE(c.name);
    Bytes want;
    // With true as the last argument this decrypts. All five blocks can go in one call because, in
    // CBC decryption, the chaining XOR comes after the block cipher.
    const Bytes blocks = Ecb(c.algo, key, ciphertext, true);
    for (std::size_t i = 0; i < ciphertext.size(); i += 16) {
      // For i = 0 this is the IV, for i = 16 ciphertext bytes 0 to 15, and for i = 64 bytes 48 to
      // 63.
      ByteView prev = i == 0 ? ByteView(iv) : ByteView(ciphertext).subspan(i - 16, 16);
      Bytes plain = Xor(ByteView(blocks).subspan(i, 16), prev);
      want.insert(want.end(), plain.begin(), plain.end());
    }
    auto e = c.make(key, iv);
    ASSERT_TRUE(e);
    EXPECT_EQ(Hex((*e)->Decrypt(ciphertext)), Hex(want));
  }
}

// An encrypter must carry no chaining state from one call to the next. If the last ciphertext
// block replaced the IV, a second decryption would differ in its first 16 bytes and a second
// encryption from its first block on. The ChaCha encrypter behaves the other way round.
TEST(CbcTest, EveryCallStartsAgainFromTheIV) {
  const Bytes key = Pattern(32, 3), iv = Pattern(16, 5), data = Pattern(64, 9);
  for (const auto& c : kCiphers) {
    SCOPED_TRACE(c.name);
    auto e = c.make(key, iv);
    ASSERT_TRUE(e);
    const SecureBytes first = (*e)->Decrypt(data);
    EXPECT_EQ(Hex((*e)->Decrypt(data)), Hex(first));
    const SecureBytes sealed = (*e)->Encrypt(first);
    EXPECT_EQ(Hex(sealed), Hex(data));
    EXPECT_EQ(Hex((*e)->Encrypt(first)), Hex(data));
    // The data is passed as a view, so this would catch a cipher that worked in place on the
    // caller's buffer.
    EXPECT_EQ(Hex(data), Hex(Pattern(64, 9))) << "input left untouched";
  }
}

TEST(CbcTest, EmptyPayloadAndPaddingKeptAsWritten) {
  const Bytes key = Pattern(32, 7), iv = Pattern(16, 11);
  for (const auto& c : kCiphers) {
    SCOPED_TRACE(c.name);
    auto e = c.make(key, iv);
    ASSERT_TRUE(e);
    // Zero bytes count as a whole number of blocks, so an empty payload is accepted and decrypts
    // to nothing.
    EXPECT_TRUE((*e)->CheckInput({}));
    EXPECT_TRUE((*e)->Decrypt({}).empty());

    // 40 bytes of content and the writer's 8 bytes of PKCS#7 padding, sealed by hand.
    Bytes plain = Pattern(40, 13);
    plain.insert(plain.end(), 8, 0x08);
    Bytes sealed, prev(iv);
    // Encryption has to go block by block, unlike the decryption above, because each block is
    // XOR-ed with the previous output before it enters the cipher.
    for (std::size_t i = 0; i < plain.size(); i += 16) {
      prev = Ecb(c.algo, key, Xor(ByteView(plain).subspan(i, 16), prev), false);
      sealed.insert(sealed.end(), prev.begin(), prev.end());
    }
    const SecureBytes opened = (*e)->Decrypt(sealed);
    // 48 and not 40: Decrypt keeps the padding, so whoever calls it has to strip it.
    ASSERT_EQ(opened.size(), 48u);
    EXPECT_EQ(Hex(opened), Hex(plain));
  }
}

TEST(CbcTest, RefusesBadIVKeyAndPartialBlocks) {
  const Bytes key = Pattern(32, 1);
  for (const auto& c : kCiphers) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    // The sizes include both neighbours of 16. The key is valid here, so the IV alone causes the
    // refusal.
    for (std::size_t ivSize : {0, 8, 12, 15, 17, 24, 32}) {
      auto e = c.make(key, Pattern(ivSize, 2));
      ASSERT_FALSE(e) << ivSize;
      EXPECT_EQ(e.error(), base::Error(ErrorKind::Cipher, name + ": wrong IV size " + std::to_string(ivSize) + ", want 16"));
    }
    // 24 bytes can't serve as the bad size for both ciphers, since it is a valid AES-192 key;
    // Twofish refuses it. AES gets 31, one byte short of its longest key.
    const std::size_t badKey = name == "aes" ? 31 : 24;
    auto k = c.make(Pattern(badKey, 1), Pattern(16, 2));
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error().message(), name + ": invalid key size " + std::to_string(badKey));

    auto e = c.make(key, Pattern(16, 2));
    ASSERT_TRUE(e);
    // Decrypt returns plain bytes and has no way to report an error, so a length that isn't a
    // multiple of 16 is only refused by calling CheckInput beforehand. 47 is one byte short of the
    // 48 accepted below.
    for (std::size_t n : {1, 15, 17, 47}) {
      auto st = (*e)->CheckInput(Pattern(n, 3));
      ASSERT_FALSE(st) << n;
      EXPECT_EQ(st.error(), base::Error(ErrorKind::Cipher, name + ": data length " + std::to_string(n) +
                                                               " is not a whole number of 16-byte blocks"));
    }
    EXPECT_TRUE((*e)->CheckInput(Pattern(48, 3)));
    // Unchecked partial input still stays inside the buffers: the whole blocks are decrypted,
    // the tail comes out as zeros.
    const Bytes odd = Pattern(20, 4);
    // 20 bytes are one whole block and a tail of 4, so the output keeps its length of 20 and ends
    // in 8 zero digits.
    const SecureBytes out = (*e)->Decrypt(odd);
    ASSERT_EQ(out.size(), 20u);
    EXPECT_EQ(Hex(ByteView(out).first(16)), Hex((*e)->Decrypt(ByteView(odd).first(16))));
    EXPECT_EQ(Hex(ByteView(out).subspan(16)), "00000000");
  }
}

TEST(CbcTest, AcceptsEveryAESKeySize) {
  for (std::size_t n : {16, 24, 32}) {
    auto e = NewAESEncrypter(Pattern(n, 1), Pattern(16, 2));
    ASSERT_TRUE(e) << n;
    // The key length selects the AES variant: compare with libgcrypt's own AES of that size.
    const int algo = n == 16 ? GCRY_CIPHER_AES128 : n == 24 ? GCRY_CIPHER_AES192 : GCRY_CIPHER_AES256;
    const Bytes block = Pattern(16, 5);
    // For a single block, CBC encryption is the block cipher applied to the plaintext XOR the IV,
    // here Pattern(16, 2), so one ECB call gives the expected value.
    EXPECT_EQ(Hex(e->Encrypt(block)), Hex(Ecb(algo, Pattern(n, 1), Xor(block, Pattern(16, 2)), false))) << n;
  }
}

}  // namespace
}  // namespace kdbx::crypto
