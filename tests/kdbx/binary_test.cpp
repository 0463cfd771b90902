// The attachment pool: adding and finding, stored and clear forms, references and renderings.
#include "kdbx/binary.h"

#include <gtest/gtest.h>

#include "kdbx/base64.h"
#include "kdbx/gzip.h"

namespace kdbx {

using base::AsBytes, base::AsText, base::ToSecure;

namespace {

Binary Stored(int64_t id, std::string content) {
  Binary b;
  b.ID = id;
  b.Content = ToSecure(content);
  return b;
}

std::string Clear(const Binary& b) { return std::string(AsText(b.GetContentBytes().value())); }

TEST(BinariesTest, AddNumbersAfterTheLastRecord) {
  Binaries empty;
  EXPECT_EQ(empty.Add(AsBytes("a"), {WithKDBXv4Binary}).ID, 0);

  Binaries pool;
  pool.items = {Stored(9, "x"), Stored(2, "y"), Stored(7, "z")};
  EXPECT_EQ(pool.Add(AsBytes("new"), {WithKDBXv4Binary}).ID, 8);
  EXPECT_EQ(pool.items.size(), 4u);

  Binaries at_max;
  at_max.items = {Stored(INT64_MAX, "x")};
  EXPECT_EQ(at_max.Add(AsBytes("y"), {WithKDBXv4Binary}).ID, INT64_MIN);  // wraps, never overflows
}

TEST(BinariesTest, AddReturnsAnExistingRecordWithTheSameStoredContent) {
  Binaries v4;
  Binary first = v4.Add(AsBytes("same"), {WithKDBXv4Binary});
  v4.Add(AsBytes("other"), {WithKDBXv4Binary});
  Binary again = v4.Add(AsBytes("same"), {WithKDBXv4Binary});
  EXPECT_EQ(again.ID, first.ID);
  EXPECT_EQ(v4.items.size(), 2u);
  again.ID = 99;  // a copy: the pool keeps its record
  EXPECT_EQ(v4.items[0].ID, 0);

  // Format 3.1 compares the stored Base64 text, so the same clear bytes make a second record...
  Binaries v31;
  EXPECT_EQ(v31.Add(AsBytes("same"), {WithKDBXv31Binary}).ID, 0);
  EXPECT_EQ(v31.Add(AsBytes("same"), {WithKDBXv31Binary}).ID, 1);
  EXPECT_EQ(v31.items.size(), 2u);
  // ...and only the stored text itself matches.
  const std::string stored(AsText(v31.items[0].Content));
  EXPECT_EQ(v31.Add(AsBytes(stored), {WithKDBXv31Binary}).ID, 0);
  EXPECT_EQ(v31.items.size(), 2u);
}

TEST(BinariesTest, AddWithoutOptionsStoresCompressedBase64AndAppliesOptionsInOrder) {
  Binaries pool;
  Binary plain = pool.Add(AsBytes("hello"));
  EXPECT_TRUE(plain.Compressed.Bool);
  EXPECT_FALSE(plain.isKDBX4);
  auto gz = Base64Decode(AsText(plain.Content));
  ASSERT_TRUE(gz);
  ASSERT_GE(gz->size(), 2u);
  EXPECT_EQ((*gz)[0], 0x1f);
  EXPECT_EQ(Clear(plain), "hello");

  Binary last_wins = pool.Add(AsBytes("raw"), {WithKDBXv31Binary, WithKDBXv4Binary});
  EXPECT_EQ(AsText(last_wins.Content), "raw");
}

TEST(BinaryTest, SetContentRoundTripsInEveryForm) {
  std::vector<std::string> contents = {"", "a", "ab", "abc", std::string(1000, '\0')};
  std::string big;
  for (int i = 0; i < 200000; ++i) big += static_cast<char>((i * 7919) % 251);
  contents.push_back(big);
  const struct {
    bool kdbx4;
    bool compressed;
  } forms[] = {{false, true}, {false, false}, {true, true}, {true, false}};
  for (const auto& form : forms) {
    for (const auto& c : contents) {
      Binary b;
      b.isKDBX4 = form.kdbx4;
      b.Compressed.Bool = form.compressed;
      ASSERT_TRUE(b.SetContent(AsBytes(c)));
      EXPECT_EQ(Clear(b), c) << form.kdbx4 << form.compressed << " length " << c.size();
      if (!form.kdbx4) {
        EXPECT_TRUE(Base64Decode(AsText(b.Content))) << "format 3.1 stores Base64";
      }
    }
  }
}

TEST(BinaryTest, GetContentDecodesBase64OnlyInFormat31Records) {
  const struct {
    const char* name;
    bool kdbx4;
    std::string content;
    bool compressed;
    std::string want;
  } cases[] = {
      {"padded Base64", false, "QQ==", false, "A"},
      {"Base64 with line breaks", false, "QU\r\nJD", false, "ABC"},
      {"no Base64 in a format-3.1 record", false, "raw bytes!", false, "raw bytes!"},
      {"gzip in Base64", false, Base64Encode(Gzip(AsBytes("inflated")).value()), true, "inflated"},
      {"format-4 bytes that are no Base64", true, "raw bytes!", false, "raw bytes!"},
      // A format-4 attachment is the file itself, even a text file that reads as Base64.
      {"format-4 bytes that look like Base64", true, "abcd", false, "abcd"},
      {"empty, marked compressed", false, "", true, ""},
      {"format-4 gzip", true, std::string(AsText(ByteView(Gzip(AsBytes("inflated")).value()))), true, "inflated"},
  };
  for (const auto& c : cases) {
    Binary b = Stored(0, c.content);
    b.Compressed.Bool = c.compressed;
    b.isKDBX4 = c.kdbx4;
    EXPECT_EQ(Clear(b), c.want) << c.name;
    EXPECT_EQ(AsText(b.GetContent().value()), c.want) << c.name;
    EXPECT_EQ(AsText(b.GetContentString().value()), c.want) << c.name;
  }
}

TEST(BinaryTest, CompressedContentFaults) {
  Bytes z = Gzip(AsBytes(std::string(5000, 'q') + "tail")).value();
  Bytes cut(z.begin(), z.end() - 6);
  Binary truncated = Stored(0, Base64Encode(cut));
  truncated.Compressed.Bool = true;
  EXPECT_EQ(Clear(truncated), std::string(5000, 'q') + "tail");

  Binary not_gzip = Stored(0, "bm90IGd6aXAgYXQgYWxs");  // "not gzip at all"
  not_gzip.Compressed.Bool = true;
  auto got = not_gzip.GetContentBytes();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "gzip: invalid header");
  EXPECT_EQ(not_gzip.GetContent().error().message(), "gzip: invalid header");
}

TEST(BinariesTest, FindTakesTheFirstRecordWithTheID) {
  Binaries pool;
  pool.items = {Stored(1, "a"), Stored(3, "first"), Stored(3, "second")};
  ASSERT_NE(pool.Find(3), nullptr);
  EXPECT_EQ(AsText(pool.Find(3)->Content), "first");
  EXPECT_EQ(pool.Find(2), nullptr);
  const Binaries& view = pool;
  EXPECT_EQ(view.Find(1), &pool.items[0]);
}

TEST(BinaryTest, ReferencesAndRenderings) {
  Binary b = Stored(3, "AB");
  b.MemoryProtection = 0x1f;
  BinaryReference ref = b.CreateReference("notes.txt");
  EXPECT_EQ(ref.Value.ID, 3);
  EXPECT_EQ(ref.Name, "notes.txt");
  EXPECT_EQ(ref.String(), "ID: 3, File Name: notes.txt");
  EXPECT_EQ(b.String(), "ID: 3, MemoryProtection: 1f, Compressed:wrappers.BoolWrapper{Bool:false}, Content:[2 bytes]");
  b.MemoryProtection = 1;
  b.Compressed.Bool = true;
  EXPECT_EQ(b.String(), "ID: 3, MemoryProtection: 1, Compressed:wrappers.BoolWrapper{Bool:true}, Content:[2 bytes]");
}

}  // namespace
}  // namespace kdbx
