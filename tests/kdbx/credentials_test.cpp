#include "kdbx/credentials.h"

#include <gtest/gtest.h>

#include "kdbx/header.h"
#include "kdbx/key_vectors.h"
#include "kdbx/reader.h"

namespace kdbx {
namespace {

using vectors::FromHex;
using vectors::Pattern;

std::string HexOf(const Result<SecureBytes>& r) { return r ? Hex(*r) : "error: " + r.error().message(); }

TEST(CredentialsTest, CompositeKeyHashesThePresentComponentsInOrder) {
  DBCredentials password = NewPasswordCredentials(AsBytes(vectors::kPassword));
  EXPECT_EQ(Hex(*password.Passphrase), vectors::kPassphrase);
  EXPECT_FALSE(password.Key);
  EXPECT_FALSE(password.Windows);
  EXPECT_EQ(HexOf(password.buildCompositeKey()), vectors::kComposite);

  DBCredentials all = password;
  all.Key = ToSecure(Pattern(32, 1));
  all.Windows = ToSecure(Pattern(32, 2));
  EXPECT_EQ(HexOf(all.buildCompositeKey()), vectors::kCompositeAllThree);

  DBCredentials keyOnly;
  keyOnly.Key = ToSecure(Pattern(32, 1));
  EXPECT_EQ(HexOf(keyOnly.buildCompositeKey()), vectors::kCompositeKeyOnly);

  // A present but empty passphrase adds no bytes: the same key as no components at all.
  const std::string emptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  DBCredentials none, emptyPassphrase;
  emptyPassphrase.Passphrase = SecureBytes{};
  EXPECT_EQ(HexOf(none.buildCompositeKey()), emptyHash);
  EXPECT_EQ(HexOf(emptyPassphrase.buildCompositeKey()), emptyHash);
}

TEST(CredentialsTest, AKeyFilesKeyJoinsThePasswordAsItIs) {
  const Bytes key = Pattern(32, 1);
  DBCredentials both = NewCredentials(AsBytes(vectors::kPassword), ByteView(key));
  EXPECT_EQ(Hex(*both.Passphrase), vectors::kPassphrase);
  EXPECT_EQ(Hex(*both.Key), Hex(key));
  EXPECT_EQ(HexOf(both.buildCompositeKey()), vectors::kCompositePasswordAndKey);

  DBCredentials keyOnly = NewCredentials(std::nullopt, ByteView(key));
  EXPECT_FALSE(keyOnly.Passphrase);
  EXPECT_EQ(HexOf(keyOnly.buildCompositeKey()), vectors::kCompositeKeyOnly);

  // The empty password is a component of its own, unlike no password.
  DBCredentials emptyPassword = NewCredentials(ByteView(), ByteView(key));
  EXPECT_EQ(Hex(*emptyPassword.Passphrase), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_NE(HexOf(emptyPassword.buildCompositeKey()), vectors::kCompositeKeyOnly);

  DBCredentials passwordOnly = NewCredentials(AsBytes(vectors::kPassword), std::nullopt);
  EXPECT_FALSE(passwordOnly.Key);
  EXPECT_EQ(HexOf(passwordOnly.buildCompositeKey()), vectors::kComposite);
}

TEST(CredentialsTest, PasswordIsHashedUnchanged) {
  const std::string padded = " a\n";
  EXPECT_NE(Hex(*NewPasswordCredentials(AsBytes(padded)).Passphrase), Hex(*NewPasswordCredentials(AsBytes("a")).Passphrase));
  // SHA-256 of the empty string: an empty password is a key like any other.
  EXPECT_EQ(Hex(*NewPasswordCredentials({}).Passphrase), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(CredentialsTest, AesKdfPicksTheAesSizeFromTheSeed) {
  const Bytes composite = FromHex(vectors::kComposite);
  struct Case {
    std::size_t seedSize;
    uint64_t rounds;
    std::string expected;
  };
  const Case cases[] = {
      {16, 10, vectors::kAesKdf16x10},
      {24, 7, vectors::kAesKdf24x7},
      {32, 6000, vectors::kAesKdf32x6000},
      {32, 0, vectors::kAesKdfZeroRounds},
      {0, 0, "error: crypto/aes: invalid key size 0"},
      {20, 6000, "error: crypto/aes: invalid key size 20"},
      {33, 1, "error: crypto/aes: invalid key size 33"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HexOf(cryptAESKey(composite, Pattern(c.seedSize, 0x80), c.rounds)), c.expected)
        << c.seedSize << " bytes, " << c.rounds << " rounds";
  }
}

TEST(CredentialsTest, MasterAndHmacKeysFollowFromMasterSeed) {
  DBHeader header;
  header.FileHeaders.emplace();
  header.FileHeaders->MasterSeed = Pattern(32, 0x10);
  const Bytes transformed = FromHex(vectors::kAesKdf32x6000);
  EXPECT_EQ(Hex(buildMasterKey(header, transformed)), vectors::kMasterKey);
  EXPECT_EQ(Hex(buildHmacKey(header, transformed)), vectors::kHmacKey);
}

// A format-3.1 header gives the seed and rounds in fields 5 and 6.
TEST(CredentialsTest, Format31UsesTransformSeedAndRounds) {
  const DBCredentials creds = NewPasswordCredentials(AsBytes(vectors::kPassword));
  struct Case {
    const char* name;
    uint16_t major;
    OptBytes seed;
    uint64_t rounds;
    std::string expected;
  };
  const Case cases[] = {
      {"AES-256 seed", 3, Pattern(32, 0x80), 6000, vectors::kAesKdf32x6000},
      {"AES-128 seed", 3, Pattern(16, 0x80), 10, vectors::kAesKdf16x10},
      {"major version 2 reads as 3.1", 2, Pattern(16, 0x80), 10, vectors::kAesKdf16x10},
      {"20-byte seed", 3, Pattern(20, 0x80), 10, "error: crypto/aes: invalid key size 20"},
      {"no field 5", 3, std::nullopt, 10, "error: crypto/aes: invalid key size 0"},
  };
  for (const auto& c : cases) {
    DBHeader header = NewHeader();
    header.Signature->MajorVersion = c.major;
    header.FileHeaders->TransformSeed = c.seed;
    header.FileHeaders->TransformRounds = c.rounds;
    EXPECT_EQ(HexOf(creds.buildTransformedKey(header)), c.expected) << c.name;
  }
}

KdfParameters Argon2Kdf(const Bytes& uuid, uint64_t memory, uint64_t iterations, uint32_t parallelism) {
  KdfParameters kdf;
  kdf.UUID = uuid;
  kdf.Memory = memory;
  kdf.Iterations = iterations;
  kdf.Parallelism = parallelism;
  kdf.Salt = Pattern(16, 0x90);
  return kdf;
}

DBHeader Format4(std::optional<KdfParameters> kdf) {
  DBHeader header;
  header.Signature = DefaultKDBX4Sig;
  header.FileHeaders.emplace();
  header.FileHeaders->KdfParameters = std::move(kdf);
  return header;
}

TEST(CredentialsTest, Format4RunsTheKdfItsParametersName) {
  const DBCredentials creds = NewPasswordCredentials(AsBytes(vectors::kPassword));
  const Bytes aesUuid = FromHex("c9d9f39a628a4460bf740d08c18a4fea");

  KdfParameters aes;
  aes.UUID = aesUuid;
  aes.Salt = Pattern(32, 0x80);
  aes.Rounds = 6000;
  KdfParameters anyOtherUuid = aes;
  anyOtherUuid.UUID = Bytes(16, 0x77);
  KdfParameters noUuid = aes;
  noUuid.UUID.reset();
  KdfParameters noRounds = aes;
  noRounds.Rounds = 0;

  // Argon2 inputs that the mended rules must turn into the Argon2id run of key_vectors.py: lanes
  // from the low 8 bits (258 -> 2), KiB from the low 32 bits of the byte count.
  KdfParameters argon2id = Argon2Kdf(KdfArgon2id, 64 * 1024, 2, 2);
  KdfParameters wideFields = Argon2Kdf(KdfArgon2id, (uint64_t{5} << 32) | (64 * 1024 + 1023), (uint64_t{9} << 32) | 2, 258);

  struct Case {
    const char* name;
    std::optional<KdfParameters> kdf;
    std::string expected;
  };
  const Case cases[] = {
      {"AES-KDF", aes, vectors::kAesKdf32x6000},
      {"unknown identifier runs AES-KDF", anyOtherUuid, vectors::kAesKdf32x6000},
      {"no identifier runs AES-KDF", noUuid, vectors::kAesKdf32x6000},
      {"no R runs no rounds", noRounds, vectors::kAesKdfZeroRounds},
      {"Argon2id with a 16-byte salt", argon2id, vectors::kHeaderArgon2idTransformed},
      {"Argon2id from truncated fields", wideFields, vectors::kHeaderArgon2idTransformed},
      {"no KDF parameters", std::nullopt, "error: quarnel: the format-4 header has no KDF parameters (field 11)"},
      {"Argon2 with 0 passes", Argon2Kdf(KdfArgon2, 1 << 20, uint64_t{1} << 32, 2),
       "error: quarnel: argon2 needs at least 1 pass, the file gives 0"},
      {"Argon2 with 0 lanes", Argon2Kdf(KdfArgon2, 1 << 20, 1, 256),
       "error: quarnel: argon2 needs at least 1 lane, the file gives 256"},
      {"Argon2 with a 7-byte salt", [] {
         KdfParameters k = Argon2Kdf(KdfArgon2, 1 << 20, 1, 2);
         k.Salt = Pattern(7, 0x90);
         return k;
       }(),
       "error: argon2: salt is too short"},
  };
  for (const auto& c : cases) EXPECT_EQ(HexOf(creds.buildTransformedKey(Format4(c.kdf))), c.expected) << c.name;
}

// Argon2d and Argon2id of the same inputs differ, so the two identifiers cannot share one run.
TEST(CredentialsTest, Argon2dAndArgon2idIdentifiersRunDifferentFunctions) {
  const DBCredentials creds = NewPasswordCredentials(AsBytes(vectors::kPassword));
  auto d = creds.buildTransformedKey(Format4(Argon2Kdf(KdfArgon2, 64 * 1024, 2, 2)));
  ASSERT_TRUE(d);
  EXPECT_NE(Hex(*d), vectors::kHeaderArgon2idTransformed);
}

// Memory below the minimum of 8 KiB per lane is raised to it: 2^32 bytes is 0 KiB in the low 32
// bits, and must run exactly as 8 KiB per lane does, not fail.
TEST(CredentialsTest, Argon2MemoryBelowTheMinimumIsRaised) {
  const DBCredentials creds = NewPasswordCredentials(AsBytes(vectors::kPassword));
  auto atMinimum = creds.buildTransformedKey(Format4(Argon2Kdf(KdfArgon2, 16 * 1024, 1, 2)));
  for (uint64_t memory : {uint64_t{1} << 32, uint64_t{0}, uint64_t{1023}, uint64_t{15 * 1024}}) {
    auto raised = creds.buildTransformedKey(Format4(Argon2Kdf(KdfArgon2, memory, 1, 2)));
    ASSERT_TRUE(atMinimum && raised) << memory;
    EXPECT_EQ(Hex(*raised), Hex(*atMinimum)) << memory;
  }
}

}  // namespace
}  // namespace kdbx
