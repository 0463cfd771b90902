// ChaCha20 and XChaCha20 as the payload cipher: published vectors, the keystream carried across
// calls, and the size errors.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include "kdbx/crypto/chacha.h"
#include "kdbx/crypto/gcrypt_support.h"

namespace kdbx::crypto {

using base::AsBytes, base::Bytes, base::ErrorKind, base::Hex;

namespace {

using kdbx::testing::FromHex;
using kdbx::testing::Keystream;
using kdbx::testing::Pattern;
using kdbx::testing::Xor;

// Counts upward from the first byte, wrapping after 255: Range(0x80, 32) is 80 to 9f, the form in
// which the published vectors give their keys.
Bytes Range(uint8_t from, std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i);
  return b;
}

const char kSunscreen[] =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
    "would be it.";

const char kDhole[] =
    "The dhole (pronounced \"dole\") is also known as the Asiatic wild dog, red dog, and whistling dog. It is "
    "about the size of a German shepherd but looks more like a long-legged fox. This highly elusive and skilled "
    "jumper is classified with wolves, coyotes, jackals, and foxes in the taxonomic family Canidae.";

// The published vectors start at block counter 1 where noted; our stream starts at 0, so the
// first 64 bytes are spent in a call of their own, which also shows the position carrying over.
TEST(ChaChaTest, PublishedVectors) {
  struct Case {
    const char* name;
    Bytes key, nonce;
    // True for vectors whose ciphertext starts at block counter 1, so that 64 bytes of keystream
    // must be used up first.
    bool fromBlockOne;
    std::string plain;
    const char* cipher;
  };
  // The nonce length picks the cipher: 12 bytes for ChaCha20, 24 for XChaCha20. The first row
  // encrypts 64 zero bytes, so its expected output is the bare keystream; its string is built with
  // a count because a literal would end at the first NUL.
  const Case cases[] = {
      {"rfc8439 a.1 #1", Bytes(32, 0), Bytes(12, 0), false, std::string(64, '\0'),
       "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
       "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586"},
      {"rfc8439 2.4.2", Range(0, 32), FromHex("000000000000004a00000000"), true, kSunscreen,
       "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0b"
       "f91b65c5524733ab8f593dabcd62b3571639d624e65152ab8f530c359f0861d8"
       "07ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab7793736"
       "5af90bbf74a35be6b40b8eedf2785e42874d"},
      {"xchacha a.3.2", Range(0x80, 32), FromHex("404142434445464748494a4b4c4d4e4f5051525354555658"), true,
       kDhole,
       "7d0a2e6b7f7c65a236542630294e063b7ab9b555a5d5149aa21e4ae1e4fbce87"
       "ecc8e08a8b5e350abe622b2ffa617b202cfad72032a3037e76ffdcdc4376ee05"
       "3a190d7e46ca1de04144850381b9cb29f051915386b8a710b8ac4d027b8b050f"
       "7cba5854e028d564e453b8a968824173fc16488b8970cac828f11ae53cabd201"
       "12f87107df24ee6183d2274fe4c8b1485534ef2c5fbc1ec24bfc3663efaa08bc"
       "047d29d25043532db8391a8a3d776bf4372a6955827ccb0cdd4af403a7ce4c63"
       "d595c75a43e045f0cce1f29c8b93bd65afc5974922f214a40b7c402cdb91ae73"
       "c0b63615cdad0480680f16515a7ace9d39236464328a37743ffc28f4ddb324f4"
       "d0f5bbdc270c65b1749a6efff1fbaa09536175ccd29fb9e6057b307320d31683"
       "8a9c71f70b5b5907a66f7ea49aadc409"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = NewChaChaEncrypter(c.key, c.nonce);
    ASSERT_TRUE(s) << s.error().message();
    if (c.fromBlockOne) s->Encrypt(Bytes(64, 0));
    // The texts are held as std::string, so the literals' closing NUL is not encrypted: the
    // sunscreen text is 114 bytes, matching the 228 hex digits expected.
    EXPECT_EQ(Hex(s->Encrypt(AsBytes(c.plain))), Hex(FromHex(c.cipher)));
  }
}

TEST(ChaChaTest, HChaCha20Vector) {
  // draft-irtf-cfrg-xchacha, 2.2.1.
  EXPECT_EQ(Hex(HChaCha20(Range(0, 32), FromHex("000000090000004a0000000031415927"))),
            "82413b4227b27bfed30e42508a877d73a0f9e4d58a74a853c12ec41326d3ecdc");
  // Wrong sizes are reported by an empty result, not by an error value: the key must be 32 bytes
  // and the input 16, and each check here is one byte short. Callers have to look for the empty
  // result before using it as a key.
  EXPECT_TRUE(HChaCha20(Range(0, 31), Bytes(16, 0)).empty());
  EXPECT_TRUE(HChaCha20(Range(0, 32), Bytes(15, 0)).empty());
}

// Calls of odd sizes, crossing 64-byte blocks in every way, give the same bytes as one pass of
// libgcrypt's keystream: no byte is skipped or used twice.
TEST(ChaChaTest, KeystreamCarriesAcrossCalls) {
  const Bytes key = Pattern(32, 17);
  const Bytes nonce12 = Pattern(12, 5), nonce24 = Pattern(24, 6);
  // XChaCha20 is ordinary ChaCha20 under a derived key: HChaCha20 turns the key and the first 16
  // nonce bytes into a subkey. Building that by hand lets plain ChaCha20 from libgcrypt serve as
  // the reference.
  const SecureBytes subkey = HChaCha20(key, ByteView(nonce24).first(16));
  Bytes xnonce(12, 0);
  // The 8 nonce bytes left over go behind four zero bytes, 4 + 8 = 12, to make the nonce for the
  // derived key.
  std::copy(nonce24.begin() + 16, nonce24.end(), xnonce.begin() + 4);
  struct Case {
    const char* name;
    Bytes nonce;
    Bytes streamKey, streamNonce;  // what libgcrypt is keyed with for the reference keystream
  };
  const Case cases[] = {
      {"chacha20", nonce12, key, nonce12},
      {"xchacha20", nonce24, Bytes(subkey.begin(), subkey.end()), xnonce},
  };
  // Short calls are served from keystream made ahead in 4096-byte runs, long ones straight from
  // the library: sizes that end a run, straddle one and exceed one.
  const std::size_t sizes[] = {1, 63, 0, 65, 7, 128, 200, 3, 3500, 4096, 1, 9000, 130, 4096, 5};
  std::size_t total = 0;
  for (std::size_t n : sizes) total += n;
  const Bytes data = Pattern(total, 77);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole keystream is made in one go, so a position lost between calls shows from that byte
    // onwards.
    const Bytes want = Xor(data, Keystream(GCRY_CIPHER_CHACHA20, c.streamKey, c.streamNonce, total));
    auto s = NewChaChaEncrypter(key, c.nonce);
    ASSERT_TRUE(s);
    Bytes got;
    std::size_t at = 0;
    for (std::size_t n : sizes) {
      const ByteView in = ByteView(data).subspan(at, n);
      SecureBytes part;
      // The entry point changes with the block position, which shows that all four advance the
      // same keystream. At 3967, 61 % 4 = 1 picks Encrypt; at 464 and 467, 7 % 4 = 3 picks the
      // in-place call. Mixing them is fine because encryption and decryption are the same XOR.
      switch ((at / 64) % 4) {
        case 0: part = s->Decrypt(in); break;
        case 1: part = s->Encrypt(in); break;
        case 2: part = s->Apply(in); break;
        default:
          // The input is a view of const data, so the in-place call works on a copy.
          part.assign(in.begin(), in.end());
          s->ApplyInPlace(part);
      }
      ASSERT_EQ(part.size(), n);
      got.insert(got.end(), part.begin(), part.end());
      at += n;
    }
    EXPECT_EQ(Hex(got), Hex(want));
  }
}

// The stream never rewinds: the first 48 bytes use keystream bytes 0 to 47 and the next call 48 to
// 95, so the same input gives different output. Decrypting a payload a second time takes a new
// encrypter, unlike CBC, where each call starts from the IV. The empty call beforehand must be
// harmless.
TEST(ChaChaTest, SecondDecryptMovesOnAndEmptyPayloads) {
  auto s = NewChaChaEncrypter(Pattern(32, 1), Pattern(12, 2));
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->Decrypt({}).empty());
  const Bytes data = Pattern(48, 3);
  const SecureBytes first = s->Decrypt(data);
  const SecureBytes second = s->Decrypt(data);
  EXPECT_NE(Hex(first), Hex(second));
  EXPECT_TRUE(s->CheckInput(Pattern(47, 1))) << "a stream cipher takes any length";
}

TEST(ChaChaTest, SizeErrors) {
  struct Case {
    std::size_t key, nonce;
    const char* error;  // empty: accepted
  };
  // The row with a 16-byte key and a 16-byte nonce is wrong in both and expects the key message,
  // so the key size is checked ahead of the nonce size. 23 and 25 sit on either side of the
  // XChaCha20 nonce length.
  const Case cases[] = {
      {32, 12, ""},
      {32, 24, ""},
      {0, 12, "chacha20: wrong key size"},
      {16, 12, "chacha20: wrong key size"},
      {31, 24, "chacha20: wrong key size"},
      {33, 12, "chacha20: wrong key size"},
      {16, 16, "chacha20: wrong key size"},
      {32, 0, "chacha20: wrong nonce size"},
      {32, 8, "chacha20: wrong nonce size"},
      {32, 16, "chacha20: wrong nonce size"},
      {32, 23, "chacha20: wrong nonce size"},
      {32, 25, "chacha20: wrong nonce size"},
  };
  for (const auto& c : cases) {
    auto s = NewChaChaEncrypter(Pattern(c.key, 1), Pattern(c.nonce, 2));
    // An empty string marks the rows that must succeed; the others must match in error kind as
    // well as text.
    if (*c.error == '\0') {
      EXPECT_TRUE(s) << c.key << "/" << c.nonce;
    } else {
      ASSERT_FALSE(s) << c.key << "/" << c.nonce;
      EXPECT_EQ(s.error(), base::Error(ErrorKind::Cipher, c.error));
    }
  }
}

}  // namespace
}  // namespace kdbx::crypto
