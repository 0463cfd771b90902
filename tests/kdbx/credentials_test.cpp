/*
 * Checks the key derivation step by step against precomputed vectors. Credentials are hashed into
 * a composite key, the header's key derivation function turns that into a transformed key, and the
 * master seed then gives the master and HMAC keys. Most inputs are fixed byte patterns, so a wrong
 * result points to the step that broke. Failures are turned into text, which lets one table hold
 * both expected keys and expected messages.
 */
#include "kdbx/credentials.h"

#include <gtest/gtest.h>

#include "kdbx/header.h"
#include "kdbx/key_vectors.h"
#include "kdbx/reader.h"

namespace kdbx {

using base::AsBytes, base::Hex, base::ToSecure;

namespace {

using vectors::FromHex;
using vectors::Pattern;

// Puts "error: " before a message, so a failure cannot be mistaken for a hex key in a comparison.
std::string HexOf(const Result<SecureBytes>& r) { return r ? Hex(*r) : "error: " + r.error().message(); }

TEST(CredentialsTest, CompositeKeyHashesThePresentComponentsInOrder) {
  DBCredentials password = NewPasswordCredentials(AsBytes(vectors::kPassword));
  // Passphrase holds the hash of the password, not its text, and the composite key hashes that
  // again.
  EXPECT_EQ(Hex(*password.Passphrase), vectors::kPassphrase);
  EXPECT_FALSE(password.Key);
  EXPECT_FALSE(password.Windows);
  EXPECT_EQ(HexOf(password.buildCompositeKey()), vectors::kComposite);

  // The copy keeps the passphrase and gains the two other components. They get different patterns,
  // so swapping their order in the hash would change the result.
  DBCredentials all = password;
  all.Key = ToSecure(Pattern(32, 1));
  all.Windows = ToSecure(Pattern(32, 2));
  EXPECT_EQ(HexOf(all.buildCompositeKey()), vectors::kCompositeAllThree);

  DBCredentials keyOnly;
  keyOnly.Key = ToSecure(Pattern(32, 1));
  EXPECT_EQ(HexOf(keyOnly.buildCompositeKey()), vectors::kCompositeKeyOnly);

  // A present but empty passphrase adds no bytes: the same key as no components at all.
  const std::string emptyHash = "e3b021cf675f0899c37facfd21ee4521f41936ef885fcc8988be15649731e707";
  DBCredentials none, emptyPassphrase;
  // Set but without bytes. This is not what an empty password gives: that one is hashed first and
  // adds the 32 bytes of its hash.
  emptyPassphrase.Passphrase = SecureBytes{};
  EXPECT_EQ(HexOf(none.buildCompositeKey()), emptyHash);
  EXPECT_EQ(HexOf(emptyPassphrase.buildCompositeKey()), emptyHash);
}

TEST(CredentialsTest, AKeyFilesKeyJoinsThePasswordAsItIs) {
  const Bytes key = Pattern(32, 1);
  DBCredentials both = NewCredentials(AsBytes(vectors::kPassword), ByteView(key));
  EXPECT_EQ(Hex(*both.Passphrase), vectors::kPassphrase);
  // The key goes in unhashed, so a caller must pass the final key bytes and not the content of a
  // key file.
  EXPECT_EQ(Hex(*both.Key), Hex(key));
  EXPECT_EQ(HexOf(both.buildCompositeKey()), vectors::kCompositePasswordAndKey);

  DBCredentials keyOnly = NewCredentials(std::nullopt, ByteView(key));
  EXPECT_FALSE(keyOnly.Passphrase);
  EXPECT_EQ(HexOf(keyOnly.buildCompositeKey()), vectors::kCompositeKeyOnly);

  // The empty password is a component of its own, unlike no password.
  DBCredentials emptyPassword = NewCredentials(ByteView(), ByteView(key));
  EXPECT_EQ(Hex(*emptyPassword.Passphrase), "e3b021cf675f0899c37facfd21ee4521f41936ef885fcc8988be15649731e707");
  // The hash of the empty password comes before the key, so 64 bytes are hashed here instead of
  // 32, and the database key differs.
  EXPECT_NE(HexOf(emptyPassword.buildCompositeKey()), vectors::kCompositeKeyOnly);

  DBCredentials passwordOnly = NewCredentials(AsBytes(vectors::kPassword), std::nullopt);
  EXPECT_FALSE(passwordOnly.Key);
  EXPECT_EQ(HexOf(passwordOnly.buildCompositeKey()), vectors::kComposite);
}

TEST(CredentialsTest, PasswordIsHashedUnchanged) {
  const std::string padded = " a\n";
  // White space in a password counts. Trimming it anywhere on the way would lock out users whose
  // password has some.
  EXPECT_NE(Hex(*NewPasswordCredentials(AsBytes(padded)).Passphrase), Hex(*NewPasswordCredentials(AsBytes("a")).Passphrase));
  // SHA-256 of the empty string: an empty password is a key like any other.
  EXPECT_EQ(Hex(*NewPasswordCredentials({}).Passphrase), "e3b021cf675f0899c37facfd21ee4521f41936ef885fcc8988be15649731e707");
}

TEST(CredentialsTest, AesKdfPicksTheAesSizeFromTheSeed) {
  // Seeds of 16, 24 and 32 bytes select AES-128, AES-192 and AES-256. Other sizes are refused, and
  // the row with size 0 and no rounds shows that the size is checked even when no round would run.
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
  // The master seed is the sole header value set here. The transformed key is taken from the
  // vectors instead of being derived, so a fault in the AES-KDF cannot make this test fail.
  DBHeader header;
  header.FileHeaders.emplace();
  header.FileHeaders->MasterSeed = Pattern(32, 0x10);
  const Bytes transformed = FromHex(vectors::kAesKdf32x6000);
  EXPECT_EQ(Hex(buildMasterKey(header, transformed)), vectors::kMasterKey);
  EXPECT_EQ(Hex(buildHmacKey(header, transformed)), vectors::kHmacKey);
}

// A format-3.1 header gives the seed and rounds in fields 5 and 6.
TEST(CredentialsTest, Format31UsesTransformSeedAndRounds) {
  // An absent seed is treated like an empty one and fails on its size, 0. The last row is one
  // above 2^40, or 1099511627776, and is refused instead of being run for a very long time.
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
      {"rounds beyond 2^40", 3, Pattern(32, 0x80), (uint64_t{1} << 40) + 1,
       "error: quarnel: header field 6 (transform rounds) of 1099511627777 is above the limit of 1099511627776"},
  };
  for (const auto& c : cases) {
    DBHeader header = NewHeader();
    // The major version decides where the derivation settings come from: below 4 they are the two
    // header fields set next, in version 4 the KDF parameters.
    header.Signature->MajorVersion = c.major;
    header.FileHeaders->TransformSeed = c.seed;
    header.FileHeaders->TransformRounds = c.rounds;
    EXPECT_EQ(HexOf(creds.buildTransformedKey(header)), c.expected) << c.name;
  }
}

// Memory is in bytes, as the header stores it, while Argon2 counts in KiB. The salt is the same
// for all callers, so results can be compared across tests.
KdfParameters Argon2Kdf(const Bytes& uuid, uint64_t memory, uint64_t iterations, uint32_t parallelism) {
  KdfParameters kdf;
  kdf.UUID = uuid;
  kdf.Memory = memory;
  kdf.Iterations = iterations;
  kdf.Parallelism = parallelism;
  kdf.Salt = Pattern(16, 0x90);
  return kdf;
}

// Passing nullopt gives a format-4 header without field 11, which must be reported as an error and
// not replaced by defaults.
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
  // Each variant is a copy of the working AES-KDF parameters with one field changed, so a
  // different outcome comes from that field.
  KdfParameters anyOtherUuid = aes;
  anyOtherUuid.UUID = Bytes(16, 0x77);
  KdfParameters noUuid = aes;
  noUuid.UUID.reset();
  KdfParameters noRounds = aes;
  noRounds.Rounds = 0;

  // The Argon2id run of key_vectors.py; bytes beyond a whole KiB are dropped.
  KdfParameters argon2id = Argon2Kdf(KdfArgon2id, 64 * 1024, 2, 2);
  // 66559 bytes divided by 1024 is 64 with 1023 left over, so the run must equal the one with
  // exactly 64 KiB.
  KdfParameters partKiB = Argon2Kdf(KdfArgon2id, 64 * 1024 + 1023, 2, 2);

  struct Case {
    const char* name;
    std::optional<KdfParameters> kdf;
    std::string expected;
  };
  // Both oversized Argon2 rows have low 32 bits equal to the working row: 2 passes, and 65536
  // bytes of memory. If they were cut, they would yield that row's key and pass as valid.
  const Case cases[] = {
      {"AES-KDF", aes, vectors::kAesKdf32x6000},
      {"unknown identifier runs AES-KDF", anyOtherUuid, vectors::kAesKdf32x6000},
      {"no identifier runs AES-KDF", noUuid, vectors::kAesKdf32x6000},
      {"no R runs no rounds", noRounds, vectors::kAesKdfZeroRounds},
      {"Argon2id with a 16-byte salt", argon2id, vectors::kHeaderArgon2idTransformed},
      {"Argon2id with part of a KiB", partKiB, vectors::kHeaderArgon2idTransformed},
      {"no KDF parameters", std::nullopt, "error: quarnel: the format-4 header has no KDF parameters (field 11)"},
      // Values that do not fit the derivation are refused, never cut to their low bits (which
      // would derive another key and blame the password).
      {"Argon2 passes beyond 32 bits", Argon2Kdf(KdfArgon2id, 64 * 1024, (uint64_t{1} << 32) | 2, 2),
       "error: quarnel: kdf parameter 'I' (Argon2 passes) of 4294967298 is above the limit of 4294967295"},
      {"Argon2 memory beyond 4 GiB", Argon2Kdf(KdfArgon2id, (uint64_t{16} << 32) | (64 * 1024), 2, 2),
       "error: quarnel: kdf parameter 'M' (Argon2 memory) of 68719542272 bytes is above the limit of 4 GiB"},
      {"AES-KDF rounds beyond 2^40", [&] {
         KdfParameters k = aes;
         k.Rounds = UINT64_MAX;
         return k;
       }(),
       "error: quarnel: kdf parameter 'R' (AES-KDF rounds) of 18446744073709551615 is above the limit of 1099511627776"},
      {"Argon2 with a 7-byte salt", [] {
         KdfParameters k = Argon2Kdf(KdfArgon2, 1 << 20, 1, 2);
         k.Salt = Pattern(7, 0x90);
         return k;
       }(),
       "error: argon2: salt is too short"},
  };
  for (const auto& c : cases) EXPECT_EQ(HexOf(creds.buildTransformedKey(Format4(c.kdf))), c.expected) << c.name;
}

// What the derivation is asked to run, at and beyond each limit.
TEST(CredentialsTest, Argon2ParametersAreTakenWholeOrRefused) {
  struct Case {
    const char* name;
    uint64_t memory, passes;
    uint32_t lanes;
    std::string want;  // "memory KiB / passes / lanes" or the message
  };
  // The largest lane count allowed, 2^24 - 1 = 16777215. Multiplied by 8 KiB it is far beyond 4
  // GiB, so this count passes the lane check and fails on the memory it needs.
  const uint32_t maxLanes = (1u << 24) - 1;
  const Case cases[] = {
      {"1,049,000 bytes are 1024 KiB", 1049000, 3, 1, "1024/3/1"},
      {"exactly 4 GiB is 4 GiB, not 0", uint64_t{1} << 32, 1, 4, "4194304/1/4"},
      {"one byte more is refused", (uint64_t{1} << 32) + 1, 1, 4,
       "quarnel: kdf parameter 'M' (Argon2 memory) of 4294967297 bytes is above the limit of 4 GiB"},
      {"below 8 KiB per lane is raised", 0, 1, 3, "24/1/3"},
      {"257 lanes stay 257", 1 << 20, 1, 257, "2056/1/257"},
      {"the most passes", 1 << 20, UINT32_MAX, 1, "1024/4294967295/1"},
      {"no passes", 1 << 20, 0, 1, "quarnel: kdf parameter 'I' (Argon2 passes) of 0 is below the minimum of 1"},
      {"no lanes", 1 << 20, 1, 0, "quarnel: kdf parameter 'P' (Argon2 lanes) of 0 is below the minimum of 1"},
      {"lanes beyond RFC 9106", 1 << 20, 1, maxLanes + 1,
       "quarnel: kdf parameter 'P' (Argon2 lanes) of 16777216 is above the limit of 16777215"},
      {"as many lanes as 4 GiB holds", 0, 1, 1 << 19, "4194304/1/524288"},
      {"lanes whose minimum is beyond 4 GiB", 0, 1, maxLanes,
       "quarnel: kdf parameter 'P' (Argon2 lanes) of 16777215 is too many: 134217720 KiB at 8 KiB per lane is "
       "above the limit of 4 GiB"},
  };
  for (const auto& c : cases) {
    // Just converts and checks the parameters without running Argon2, so limits such as 4 GiB can
    // be tested without allocating them. The minimum of 8 KiB per lane is applied before the
    // result is returned: 1 MiB with 257 lanes becomes 257 * 8 = 2056 KiB.
    auto p = Argon2ParamsOf(Argon2Kdf(KdfArgon2, c.memory, c.passes, c.lanes));
    const std::string got = p ? std::to_string(p->MemoryKiB) + "/" + std::to_string(p->Passes) + "/" + std::to_string(p->Lanes)
                              : p.error().message();
    EXPECT_EQ(got, c.want) << c.name;
    // A refused parameter must count as a corrupt file, so that callers do not report it as a
    // wrong password.
    EXPECT_TRUE(p || p.error().IsCorrupt()) << c.name;
  }
}

// Argon2d and Argon2id of the same inputs differ, so the two identifiers cannot share one run.
TEST(CredentialsTest, Argon2dAndArgon2idIdentifiersRunDifferentFunctions) {
  const DBCredentials creds = NewPasswordCredentials(AsBytes(vectors::kPassword));
  auto d = creds.buildTransformedKey(Format4(Argon2Kdf(KdfArgon2, 64 * 1024, 2, 2)));
  ASSERT_TRUE(d);
  // Memory, passes, lanes and salt are those of the Argon2id vector; the identifier alone differs.
  EXPECT_NE(Hex(*d), vectors::kHeaderArgon2idTransformed);
}

// Memory below the minimum of 8 KiB per lane is raised to it, and runs exactly as 8 KiB per lane
// does, not fail.
TEST(CredentialsTest, Argon2MemoryBelowTheMinimumIsRaised) {
  const DBCredentials creds = NewPasswordCredentials(AsBytes(vectors::kPassword));
  // Two lanes at 8 KiB need 16 KiB, so this is the smallest memory that is used as given.
  auto atMinimum = creds.buildTransformedKey(Format4(Argon2Kdf(KdfArgon2, 16 * 1024, 1, 2)));
  // None at all, less than one KiB, which rounds down to 0, and one KiB short of the minimum.
  for (uint64_t memory : {uint64_t{0}, uint64_t{1023}, uint64_t{15 * 1024}}) {
    auto raised = creds.buildTransformedKey(Format4(Argon2Kdf(KdfArgon2, memory, 1, 2)));
    // Both results are checked before either is dereferenced, so a failure ends the test with the
    // memory size in its message.
    ASSERT_TRUE(atMinimum && raised) << memory;
    EXPECT_EQ(Hex(*raised), Hex(*atMinimum)) << memory;
  }
}

}  // namespace
}  // namespace kdbx
