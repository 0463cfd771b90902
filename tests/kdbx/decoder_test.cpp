// The decode pipeline's error table, on real files changed byte by byte: the committed test
// databases always, the shared corpus's files when it is present.
#include "kdbx/decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "kdbx/content.h"
#include "kdbx/credentials.h"
#include "kdbx/database.h"
#include "kdbx/group.h"
#include "kdbx/hashes.h"
#include "kdbx/header.h"
#include "kdbx/reader.h"
#include "kdbx/test_databases.h"

namespace kdbx {

using base::AsBytes, base::ErrHMACVerificationFailedForBlock, base::ErrRequiredAttributeMissing,
      base::ErrorKind, base::Fail, base::LoadU16, base::LoadU32;

namespace {

// Format 3.1, AES, 6000 AES-KDF rounds; format 4, AES, 10 AES-KDF rounds.
constexpr char kFile31[] = "keepass-rs_test_db_with_password.kdbx";
constexpr char kFile4[] = "keepass-rs_test_db_few_rounds.kdbx";
constexpr char kPassword[] = "demopass";

Bytes LoadCorpusFile(const std::string& name) {
  std::ifstream in(std::string(TARNWICK_CORPUS_DIR) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The decode error for data and password, or "" on success.
std::string DecodeError(const Bytes& data, std::string_view password, bool validate = true,
                        std::unique_ptr<Database>* out = nullptr) {
  auto db = NewDatabase();
  db->Options->ValidateHashes = validate;
  *db->Credentials = NewPasswordCredentials(AsBytes(password));
  auto status = Decoder(data).Decode(*db);
  if (out) *out = std::move(db);
  return status ? "" : status.error().message();
}

// Offset of the data of the first outer header field with this ID.
std::size_t FieldOffset(const Bytes& file, uint8_t id) {
  const bool kdbx4 = file[10] == 4;
  std::size_t pos = 12;
  while (file[pos] != id) {
    uint32_t len = kdbx4 ? LoadU32(ByteView(file).subspan(pos + 1)) : LoadU16(ByteView(file).subspan(pos + 1));
    pos += 1 + (kdbx4 ? 4 : 2) + len;
  }
  return pos + 1 + (kdbx4 ? 4 : 2);
}

// Length of the outer header, where the stored hashes of a format-4 file begin.
std::size_t HeaderLength(const Bytes& file) {
  DBHeader header;
  ByteReader r(file);
  EXPECT_TRUE(header.readFrom(r));
  return header.RawData.size();
}

void ExpectDecodesAndUnlocks(const Bytes& file, const std::string& password) {
  for (bool validate : {true, false}) {
    std::unique_ptr<Database> db;
    ASSERT_EQ(DecodeError(file, password, validate, &db), "");
    ASSERT_TRUE(db->UnlockProtectedEntries());
    ASSERT_TRUE(db->Content->Root);
    ASSERT_FALSE(db->Content->Root->Groups.empty());
  }
}

// Every failure of the pipeline that a changed byte or a wrong password can cause, on a format-3.1
// and a format-4 file that both open with password.
void ExpectErrorTable(const Bytes& file31, const Bytes& file4, const char* password) {
  Bytes truncated4(file4.begin(), file4.begin() + HeaderLength(file4) + 10);
  Bytes header4(file4);
  header4[FieldOffset(header4, 4)] ^= 1;  // one byte of the master seed
  Bytes damagedHashes(file4);
  damagedHashes[HeaderLength(damagedHashes)] ^= 1;  // the stored SHA-256
  Bytes cipher31(file31);
  cipher31[FieldOffset(cipher31, 2) + 15] ^= 1;
  Bytes noStartBytes(file31);
  noStartBytes[FieldOffset(noStartBytes, 9) - 3] = 1;  // field 9 becomes a second comment field

  struct Case {
    const char* name;
    const Bytes* data;
    const char* password;
    bool validate;
    const char* error;
  } cases[] = {
      {"empty file", nullptr, password, true, "EOF"},
      {"truncated inside the header hashes", &truncated4, password, true, "unexpected EOF"},
      {"changed header byte", &header4, password, true, "Sha256 of header mismatching"},
      {"changed header byte, wrong password", &header4, "nope", true, "Sha256 of header mismatching"},
      {"damaged stored hash, unchecked", &damagedHashes, password, false, ""},
      {"wrong password, format 4", &file4, "nope", true, "Wrong password? HMAC-SHA256 of header mismatching"},
      {"wrong password, format 4, unchecked", &file4, "nope", false, "failed to verify HMAC for block 0"},
      {"wrong password, format 3.1", &file31, "nope", true, "Wrong password? Database integrity check failed"},
      {"unknown cipher", &cipher31, password, true, "Type of encrypter unsupported"},
      {"missing stream start bytes", &noStartBytes, password, true,
       "Wrong password? Database integrity check failed"},
  };
  const Bytes empty;
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeError(c.data ? *c.data : empty, c.password, c.validate), c.error) << c.name;
  }
}

// The committed test databases: present in every checkout.
TEST(TestDatabasesDecoderTest, EachDecodesToItsEntries) {
  const auto databases = testdata::TestDatabases();
  ASSERT_EQ(databases.size(), 3u);
  for (const auto& d : databases) {
    SCOPED_TRACE(d.file);
    ASSERT_FALSE(d.data.empty());
    ExpectDecodesAndUnlocks(d.data, d.password);
    std::unique_ptr<Database> db;
    ASSERT_EQ(DecodeError(d.data, d.password, true, &db), "");
    ASSERT_TRUE(db->UnlockProtectedEntries());
    std::map<std::string, std::string> found;
    auto walk = [&found](auto& self, const Group& g, const std::string& prefix) -> void {
      for (const Entry& e : g.Entries) found[prefix + g.Name + "/" + std::string(e.GetTitle())] = e.GetPassword();
      for (const Group& child : g.Groups) self(self, child, prefix + g.Name + "/");
    };
    for (const Group& g : db->Content->Root->Groups) walk(walk, g, "");
    EXPECT_EQ(found, d.entries);
  }
}

// A command done with a database wipes it without freeing it: afterwards no secret is left in its
// records, in any byte they hold, while the tree keeps its shape and its plain text.
TEST(TestDatabasesDecoderTest, WipeSecretsLeavesNoSecretInTheRecords) {
  auto zero = [](const auto& b) {
    return std::all_of(b.data(), b.data() + b.capacity(), [](uint8_t c) { return c == 0; });
  };
  for (const auto& d : testdata::TestDatabases()) {
    SCOPED_TRACE(d.file);
    std::unique_ptr<Database> db;
    ASSERT_EQ(DecodeError(d.data, d.password, true, &db), "");
    ASSERT_TRUE(db->UnlockProtectedEntries());
    ASSERT_FALSE(db->Content->RawData.empty());
    db->WipeSecrets();
    EXPECT_TRUE(zero(db->Content->RawData));
    EXPECT_TRUE(zero(*db->Credentials->Passphrase));
    if (db->Content->InnerHeader) {
      EXPECT_TRUE(zero(*db->Content->InnerHeader->InnerRandomStreamKey));
    }
    std::size_t values = 0, titles = 0;
    auto walk = [&](auto& self, const Group& g) -> void {
      for (const Entry& e : g.Entries) {
        ++titles;
        for (const ValueData& v : e.Values) {
          ++values;
          EXPECT_TRUE(zero(v.Value.Content)) << v.Key;
        }
        for (const History& h : e.Histories) {
          for (const Entry& old : h.Entries) {
            for (const ValueData& v : old.Values) EXPECT_TRUE(zero(v.Value.Content)) << "history " << v.Key;
          }
        }
      }
      for (const Group& child : g.Groups) self(self, child);
    };
    for (const Group& g : db->Content->Root->Groups) walk(walk, g);
    EXPECT_EQ(titles, d.entries.size());
    EXPECT_GT(values, titles);
  }
}

TEST(TestDatabasesDecoderTest, ErrorTable) {
  const auto file31 = testdata::TestDatabaseOf("3.1", "aes256", "aes-kdf");
  for (const auto& file4 : {testdata::TestDatabaseOf("4", "chacha20", "aes-kdf"),
                            testdata::TestDatabaseOf("4", "aes256", "argon2d")}) {
    SCOPED_TRACE(file4.file);
    ASSERT_FALSE(file31.data.empty() || file4.data.empty());
    ASSERT_EQ(file31.password, file4.password);
    ExpectErrorTable(file31.data, file4.data, file31.password.c_str());
  }
}

// The shared corpus: files of other writers, when this checkout has it beside it.
class DecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file31_ = LoadCorpusFile(kFile31);
    file4_ = LoadCorpusFile(kFile4);
    if (file31_.empty() || file4_.empty()) GTEST_SKIP() << "shared corpus not present at " << TARNWICK_CORPUS_DIR;
  }

  Bytes file31_, file4_;
};

TEST_F(DecoderTest, CorrectFilesDecodeAndUnlock) {
  for (const Bytes* file : {&file31_, &file4_}) ExpectDecodesAndUnlocks(*file, kPassword);
}

TEST_F(DecoderTest, ErrorTable) { ExpectErrorTable(file31_, file4_, kPassword); }

TEST_F(DecoderTest, HmacFailureKeepsItsKind) {
  auto db = NewDatabase();
  db->Options->ValidateHashes = false;
  *db->Credentials = NewPasswordCredentials(AsBytes("nope"));
  auto status = Decoder(file4_).Decode(*db);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), ErrHMACVerificationFailedForBlock(0));
}

TEST_F(DecoderTest, MissingCredentialsAreRefusedAfterTheHeader) {
  auto db = NewDatabase();
  db->Credentials.reset();
  auto status = Decoder(file31_).Decode(*db);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "quarnel: operation can not be performed if database does not have Credentials");
  EXPECT_FALSE(db->Header->RawData.empty());
}

TEST_F(DecoderTest, NewDatabaseWithoutPasswordFailsLikeAWrongOne) {
  auto db = NewDatabase();
  auto status = Decoder(file31_).Decode(*db);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "Wrong password? Database integrity check failed");
}

// The key that a first decode derived, given to a second one in place of the credentials: the same
// document, the header it was asked for, and the file's own proof of a key that does not fit.
TEST_F(DecoderTest, StartsFromAGivenTransformedKey) {
  for (const Bytes* file : {&file31_, &file4_}) {
    auto derived = NewDatabase();
    *derived->Credentials = NewPasswordCredentials(AsBytes(kPassword));
    ASSERT_TRUE(Decoder(*file).Decode(*derived));
    auto key = derived->Credentials->buildTransformedKey(*derived->Header);
    ASSERT_TRUE(key);

    auto given = NewDatabase();
    given->Credentials.reset();
    Bytes asked_for;
    auto status = Decoder(*file).Decode(*given, [&](const DBHeader& header) -> Result<SecureBytes> {
      asked_for = header.RawData;
      return *key;
    });
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(asked_for, derived->Header->RawData);
    EXPECT_EQ(AsText(given->Content->RawData), AsText(derived->Content->RawData));

    SecureBytes wrong = *key;
    wrong[0] ^= 1;
    auto refused = Decoder(*file).Decode(*NewDatabase(), [&](const DBHeader&) -> Result<SecureBytes> { return wrong; });
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().IsWrongKey()) << refused.error().message();

    // The source's own failure ends the decode unchanged; no source at all stands for no credentials.
    auto failed = Decoder(*file).Decode(*NewDatabase(), [](const DBHeader&) -> Result<SecureBytes> {
      return Fail(ErrorKind::Kdf, "no key here");
    });
    EXPECT_EQ(failed.error().message(), "no key here");
    auto none = Decoder(*file).Decode(*NewDatabase(), TransformedKeySource());
    EXPECT_EQ(none.error(), ErrRequiredAttributeMissing("Credentials"));
  }
}

}  // namespace
}  // namespace kdbx
