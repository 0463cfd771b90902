// The database record: its defaults and the attachment pool that each format chooses.
#include "kdbx/database.h"

#include <gtest/gtest.h>

#include "kdbx/content.h"
#include "kdbx/credentials.h"
#include "kdbx/hashes.h"
#include "kdbx/header.h"

namespace kdbx {

using base::Hex, base::ToBytes;

namespace {

TEST(DatabaseTest, NewDatabaseHasDefaults) {
  auto db = NewDatabase();
  EXPECT_TRUE(db->Options->ValidateHashes);
  EXPECT_FALSE(db->Credentials->Passphrase);
  ASSERT_TRUE(db->Header && db->Header->Signature);
  EXPECT_EQ(db->Header->Signature->MajorVersion, 3);
  EXPECT_EQ(Hex(db->Hashes->Sha256), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex(db->Hashes->Hmac), std::string(64, '0'));
  ASSERT_TRUE(db->Content && db->Content->Root);
  EXPECT_EQ(db->Content->Root->Groups.front().Name, "NewDatabase");
  // An option sees the record after its defaults and before the header is made.
  auto custom = NewDatabase({[](Database& d) { d.Options->ValidateHashes = false; }});
  EXPECT_FALSE(custom->Options->ValidateHashes);
}

TEST(DatabaseTest, AttachmentsGoToThePoolOfTheFormat) {
  const Bytes data = ToBytes("attachment bytes");
  for (uint16_t major : {3, 4}) {
    SCOPED_TRACE(major);
    auto db = NewDatabase();
    db->Header->Signature->MajorVersion = major;
    Binary first = db->AddBinary(data);
    Binary second = db->AddBinary(data);
    EXPECT_EQ(first.ID, 0);
    const Binaries& pool = major == 4 ? db->Content->InnerHeader->Binaries : db->Content->Meta->Binaries;
    if (major == 4) {
      // Raw content: the same bytes are found again and not stored twice.
      EXPECT_EQ(second.ID, 0);
      EXPECT_EQ(pool.items.size(), 1u);
      EXPECT_FALSE(first.Compressed.Bool);
    } else {
      // Stored as Base64 of gzip: the stored text differs from the clear bytes, so a second record.
      EXPECT_EQ(second.ID, 1);
      EXPECT_EQ(pool.items.size(), 2u);
      EXPECT_TRUE(first.Compressed.Bool);
    }
    Binary* found = db->FindBinary(0);
    ASSERT_NE(found, nullptr);
    auto clear = found->GetContentBytes();
    ASSERT_TRUE(clear);
    EXPECT_EQ(AsText(*clear), "attachment bytes");
    EXPECT_EQ(db->FindBinary(7), nullptr);
    EXPECT_EQ(Find(found->CreateReference("a.txt"), *db), found);
  }
}

TEST(DatabaseTest, UnlockWithoutHeaderIsUnsupported) {
  Database db;
  auto status = db.UnlockProtectedEntries();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "Type of stream manager unsupported");
}

}  // namespace
}  // namespace kdbx
