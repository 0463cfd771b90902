/*
 * Reads the two hashes stored behind a database header, SHA-256 first and HMAC second, and checks
 * them against the header. CheckHeader runs the whole path on one reader: the header read has to
 * come first, because it leaves the reader at the first hash byte. The SHA-256 check needs only
 * the header, while the HMAC check also needs a key derived from the password, so a wrong password
 * and a damaged header give different results.
 */
#include "kdbx/hashes.h"

#include <gtest/gtest.h>

#include "kdbx/byte_fixtures.h"
#include "kdbx/credentials.h"
#include "kdbx/header.h"
#include "kdbx/key_vectors.h"
#include "kdbx/reader.h"

namespace kdbx {

using base::AsBytes, base::ErrorKind, base::Hex;

namespace {

using vectors::FromHex;

TEST(HashesTest, ReadsExactly64Bytes) {
  struct Case {
    std::size_t available;
    std::string error;
  };
  // The error is EOF when nothing is left and unexpected EOF from 1 to 63 bytes. With 32 bytes the
  // first hash is complete, yet that still counts as a cut block.
  const Case cases[] = {{0, "EOF"}, {1, "unexpected EOF"}, {32, "unexpected EOF"}, {63, "unexpected EOF"}, {64, ""}, {80, ""}};
  for (const auto& c : cases) {
    Bytes data(c.available);
    // Each byte holds its own offset, so 0 and 32 at the starts of the two hashes prove their
    // order and that no gap lies between them.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    ByteReader r(data);
    DBHashes h;
    auto got = h.readFrom(r);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.available;
      EXPECT_EQ(h.Sha256[0], 0);
      EXPECT_EQ(h.Hmac[0], 32);
      EXPECT_EQ(r.position(), 64u);
    } else {
      ASSERT_FALSE(got) << c.available;
      EXPECT_EQ(got.error().message(), c.error) << c.available;
    }
  }
  DBHashes h;
  h.Sha256[0] = 0xAB;
  h.Hmac[31] = 0x01;
  EXPECT_EQ(h.String(), "(1) Sha256: ab" + std::string(62, '0') + "\n(2) Hmac: " + std::string(62, '0') + "01\n");
}

struct Checked {
  Status sha256, hmac;
};

// Reads a whole header and its stored hashes, derives the keys from the password and runs both
// checks, as opening a format-4 file does.
Checked CheckHeader(ByteView file, ByteView password) {
  ByteReader r(file);
  DBHeader header;
  DBHashes stored;
  if (auto ok = header.readFrom(r); !ok) return {ok, ok};
  if (auto ok = stored.readFrom(r); !ok) return {ok, ok};
  Checked out{ValidateSha256(header, stored.Sha256), {}};
  // The derivation goes on even if the SHA-256 check failed, so that a damaged header reports on
  // both checks.
  auto transformed = NewPasswordCredentials(password).buildTransformedKey(header);
  if (!transformed) return {out.sha256, Fail(transformed.error())};
  out.hmac = ValidateHmacSha256(header, buildHmacKey(header, *transformed), stored.Hmac);
  return out;
}

// Headers written and hashed by key_vectors.py: AES-KDF, and Argon2id with a 16-byte salt.
TEST(HashesTest, IndependentlyHashedHeadersVerifyOnlyWithTheirPassword) {
  for (auto [header, hashes] : {std::pair{vectors::kHeaderAes, vectors::kHeaderAesHashes},
                                std::pair{vectors::kHeaderArgon2id, vectors::kHeaderArgon2idHashes}}) {
    const Bytes file = FromHex(std::string(header) + hashes + "00000000");
    SCOPED_TRACE(header);
    Checked right = CheckHeader(file, AsBytes(vectors::kPassword));
    EXPECT_TRUE(right.sha256);
    EXPECT_TRUE(right.hmac);

    Checked wrong = CheckHeader(file, AsBytes("\u0394\u00f6"));
    EXPECT_TRUE(wrong.sha256) << "a wrong password must not look like a damaged header";
    ASSERT_FALSE(wrong.hmac);
    EXPECT_EQ(wrong.hmac.error(), base::Error(ErrorKind::HeaderSHA256MisMatching, "Sha256 of header mismatching"));

    Bytes changed = file;
    changed[20] ^= 0x01;  // inside the cipher identifier: still reads, no longer hashes the same
    Checked damaged = CheckHeader(changed, AsBytes(vectors::kPassword));
    ASSERT_FALSE(damaged.sha256);
    EXPECT_EQ(damaged.sha256.error().message(), "Sha256 of header mismatching");
    EXPECT_FALSE(damaged.hmac);
  }
}

TEST(HashesTest, StoredValuesOfAnyOtherContentFail) {
  const Bytes file = FromHex(std::string(vectors::kHeaderAes));
  ByteReader r(file);
  DBHeader header;
  ASSERT_TRUE(header.readFrom(r));
  const Bytes hashes = FromHex(vectors::kHeaderAesHashes);
  const Bytes sha(hashes.begin(), hashes.begin() + 32), hmac(hashes.begin() + 32, hashes.end());
  // The key comes from a stored transformed key, so no password derivation takes part and a
  // failure below points at the comparison.
  const SecureBytes key = buildHmacKey(header, FromHex(vectors::kHeaderAesTransformed));
  ASSERT_TRUE(ValidateSha256(header, sha));
  ASSERT_TRUE(ValidateHmacSha256(header, key, hmac));
  EXPECT_EQ(Hex(GetSha256(header)), Hex(sha));
  EXPECT_EQ(Hex(GetHmacSha256(header, key)), Hex(hmac));

  Bytes lastBitFlipped = hmac;
  lastBitFlipped[31] ^= 0x80;
  // A 31-byte prefix and the right hash with one more byte would both pass a comparison over the
  // shorter length.
  for (const Bytes& bad : {Bytes(32, 0), Bytes(sha.begin(), sha.begin() + 31), Bytes{}, fixtures::Cat({sha, {0}})}) {
    EXPECT_FALSE(ValidateSha256(header, bad)) << Hex(bad);
  }
  for (const Bytes& bad : {Bytes(32, 0), lastBitFlipped, Bytes(hmac.begin(), hmac.begin() + 31)}) {
    EXPECT_FALSE(ValidateHmacSha256(header, key, bad)) << Hex(bad);
  }
}

}  // namespace
}  // namespace kdbx
