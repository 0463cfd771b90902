// Choosing the payload cipher by its identifier and the protected-value stream by its ID, and how
// the streams take keystream from value to value.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include "kdbx/base64.h"
#include "kdbx/crypto.h"
#include "kdbx/crypto/aes.h"
#include "kdbx/crypto/chacha.h"
#include "kdbx/crypto/gcrypt_support.h"
#include "kdbx/crypto/stream_support.h"
#include "kdbx/crypto/twofish.h"

namespace kdbx {

using base::AsBytes, base::ErrUnsupportedEncrypterType, base::ErrorKind, base::Hex, base::ToSecure;

namespace {

using testing::Pattern;
using testing::StreamWriter;
using testing::Xor;

Bytes Changed(Bytes b, std::size_t at) {
  b[at] ^= 0x01;
  return b;
}

TEST(EncrypterManagerTest, ChoosesTheCipherByItsIdentifier) {
  const Bytes key = Pattern(32, 1), iv16 = Pattern(16, 2), nonce12 = Pattern(12, 3);
  const Bytes data = Pattern(64, 4);
  // What each cipher makes of the data, from the adaptors themselves.
  const SecureBytes aes = crypto::NewAESEncrypter(key, iv16)->Decrypt(data);
  const SecureBytes twofish = crypto::NewTwoFishEncrypter(key, iv16)->Decrypt(data);
  const SecureBytes chacha = crypto::NewChaChaEncrypter(key, nonce12)->Decrypt(data);
  const std::string unsupported = "Type of encrypter unsupported";
  struct Case {
    const char* name;
    OptBytes id;
    Bytes iv;
    std::string want;   // hex of the decryption, when accepted
    std::string error;  // the message, when refused
  };
  const Case cases[] = {
      {"aes", CipherAES, iv16, Hex(aes), ""},
      {"twofish", CipherTwoFish, iv16, Hex(twofish), ""},
      {"chacha20", CipherChaCha20, nonce12, Hex(chacha), ""},
      {"aes, last byte changed", Changed(CipherAES, 15), iv16, "", unsupported},
      {"aes, first byte changed", Changed(CipherAES, 0), iv16, "", unsupported},
      {"15-byte prefix of aes", Bytes(CipherAES.begin(), CipherAES.end() - 1), iv16, "", unsupported},
      {"aes and one more byte", testing::Concat(CipherAES, Bytes{0}), iv16, "", unsupported},
      {"empty", Bytes{}, iv16, "", unsupported},
      {"absent", std::nullopt, iv16, "", unsupported},
      {"chacha20 with a 16-byte IV", CipherChaCha20, iv16, "", "chacha20: wrong nonce size"},
      {"aes with a 12-byte IV", CipherAES, nonce12, "", "aes: wrong IV size 12, want 16"},
      {"twofish with a 12-byte IV", CipherTwoFish, nonce12, "", "twofish: wrong IV size 12, want 16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = NewEncrypterManager(c.id, key, c.iv);
    if (c.error.empty()) {
      ASSERT_TRUE(m) << m.error().message();
      EXPECT_TRUE(m->CheckInput(data));
      EXPECT_EQ(Hex(m->Decrypt(data)), c.want);
    } else {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().message(), c.error);
      EXPECT_EQ(m.error() == ErrUnsupportedEncrypterType(), c.error == unsupported);
    }
  }
}

TEST(EncrypterManagerTest, AbsentIVAndEmptyPayloads) {
  const Bytes key = Pattern(32, 1);
  auto noNonce = NewEncrypterManager(CipherChaCha20, key, std::nullopt);
  ASSERT_FALSE(noNonce);
  EXPECT_EQ(noNonce.error().message(), "chacha20: wrong nonce size");
  auto noIV = NewEncrypterManager(CipherAES, key, std::nullopt);
  ASSERT_FALSE(noIV);
  EXPECT_EQ(noIV.error().message(), "aes: wrong IV size 0, want 16");

  const std::pair<Bytes, Bytes> ciphers[] = {
      {CipherAES, Pattern(16, 2)}, {CipherTwoFish, Pattern(16, 2)}, {CipherChaCha20, Pattern(12, 2)},
      {CipherChaCha20, Pattern(24, 2)}};
  for (const auto& [id, iv] : ciphers) {
    auto m = NewEncrypterManager(id, key, iv);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->CheckInput({}));
    EXPECT_TRUE(m->Decrypt({}).empty());
  }
  auto aes = NewEncrypterManager(CipherAES, key, Pattern(16, 2));
  ASSERT_TRUE(aes);
  auto st = aes->CheckInput(Pattern(47, 1));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "aes: data length 47 is not a whole number of 16-byte blocks");
}

TEST(StreamManagerTest, StreamIDs) {
  for (uint32_t id : {0u, 2u, 3u}) EXPECT_TRUE(NewStreamManager(id, Pattern(32, 1))) << id;
  for (uint32_t id : {1u, 4u, 0xFFFFFFFFu}) {
    auto m = NewStreamManager(id, Pattern(32, 1));
    ASSERT_FALSE(m) << id;
    EXPECT_EQ(m.error(), base::Error(ErrorKind::UnsupportedStreamType, "Type of stream manager unsupported"));
  }
  // Neither enciphering stream minds the stream key's length.
  for (uint32_t id : {2u, 3u}) EXPECT_TRUE(NewStreamManager(id, {})) << id;
}

using testing::kKeystreams;

TEST(StreamManagerTest, ValuesTakeConsecutiveKeystream) {
  const Bytes key = Pattern(32, 8);
  // Unlocking a document unpacks each value over its own stored text; both ways must agree.
  for (const bool in_place : {false, true}) {
    for (const auto& c : kKeystreams) {
      SCOPED_TRACE(std::string(c.name) + (in_place ? " in place" : ""));
      StreamWriter w(c.id, key);
      auto m = NewStreamManager(c.id, key);
      ASSERT_TRUE(m);
      auto unpack = [&](std::string_view stored) {
        if (!in_place) return m->Unpack(stored);
        SecureBytes value = ToSecure(stored);
        m->UnpackInPlace(value);
        return value;
      };
      // 40 then 30 bytes: the second value takes bytes 40..69, crossing into the second block.
      const Bytes first = Pattern(40, 1), second = Pattern(30, 2);
      EXPECT_EQ(Hex(unpack(Base64Encode(Xor(first, w.At(0, 40))))), Hex(first));
      EXPECT_EQ(Hex(unpack(Base64Encode(Xor(second, w.At(40, 30))))), Hex(second));
      // An empty value takes nothing; line breaks inside the Base64 text are skipped.
      EXPECT_TRUE(unpack("").empty());
      std::string third = Base64Encode(Xor(Pattern(9, 3), w.At(70, 9)));
      third.insert(4, "\r\n");
      EXPECT_EQ(Hex(unpack(third)), Hex(Pattern(9, 3)));
      // Text that is not Base64 yields the bytes decoded before the fault and takes only that much
      // keystream: "QUJD" decodes to 3 bytes, so the next value starts at 82.
      EXPECT_EQ(Hex(unpack("QUJD*QUJD")), Hex(Xor(AsBytes("ABC"), w.At(79, 3))));
      EXPECT_EQ(Hex(unpack(Base64Encode(Xor(Pattern(5, 4), w.At(82, 5))))), Hex(Pattern(5, 4)));
      // Packing continues the same keystream.
      EXPECT_EQ(AsText(m->Pack(Pattern(20, 5))), Base64Encode(Xor(Pattern(20, 5), w.At(87, 20))));
      EXPECT_TRUE(m->Pack({}).empty());
    }
  }
}

TEST(StreamManagerTest, PackThenUnpackWithFreshStreams) {
  const Bytes key = Pattern(64, 3);
  const std::string values[] = {"", "a", "correct horse battery staple", std::string(150, 'x'), "\xe2\x82\xac"};
  for (const auto& c : kKeystreams) {
    SCOPED_TRACE(c.name);
    auto packer = NewStreamManager(c.id, key);
    auto unpacker = NewStreamManager(c.id, key);
    for (const auto& v : values) {
      const SecureBytes stored = packer->Pack(AsBytes(v));
      EXPECT_TRUE(Base64Decode(AsText(stored))) << "stored text is Base64";
      EXPECT_EQ(AsText(unpacker->Unpack(AsText(stored))), v);
    }
  }
}

TEST(StreamManagerTest, InsecureStreamKeepsTextExactly) {
  auto m = NewStreamManager(0, {});
  ASSERT_TRUE(m);
  for (std::string_view text : {"", "plain", "QUJD", "not Base64 *!", "line\r\nbreak"}) {
    EXPECT_EQ(AsText(m->Unpack(text)), text);
    SecureBytes value = ToSecure(text);
    m->UnpackInPlace(value);
    EXPECT_EQ(AsText(value), text);
    EXPECT_EQ(AsText(m->Pack(AsBytes(text))), text);
  }
}

}  // namespace
}  // namespace kdbx
