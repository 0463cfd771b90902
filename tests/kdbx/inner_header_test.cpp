// The format-4 inner header: field types, lengths, repeats and faults.
#include <gtest/gtest.h>

#include "kdbx/content.h"

namespace kdbx {

using base::AsText, base::Bytes, base::ErrUnknownInnerHeaderID;

namespace {

// One field: type, little-endian signed length, data.
Bytes Field(uint8_t type, Bytes data, std::optional<int32_t> length = std::nullopt) {
  // An explicit length may disagree with the data, which is how the fault cases build cut and
  // negative fields.
  const int32_t n = length.value_or(static_cast<int32_t>(data.size()));
  Bytes out = {type};
  // The shift works on the unsigned value, lowest byte first: 8 becomes 08 00 00 00 and -1 becomes
  // FF FF FF FF.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(n) >> (8 * i)));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Five zero bytes, one for the type and four for the length. The document that follows them is not
// part of the inner header.
const Bytes kEnd = Field(0, {});
const Bytes kDocument = {'<', 'K', '/', '>'};

// What a type 3 field should yield: its first data byte is the flag and the rest is the content.
struct Attachment {
  uint8_t flag;
  std::string content;
};

TEST(InnerHeaderTest, ReadsFieldsUpToAndIncludingTheEndField) {
  // The data {1, 0x41, 0x42} gives flag 1 and content "AB". A field with no data at all still
  // counts as an attachment, with flag 0 and empty content, so the reader must not take a flag
  // byte for granted.
  const struct {
    const char* name;
    Bytes data;
    uint32_t streamID;
    // Without a value when the file has no key field, which is different from a key field of
    // length 0.
    std::optional<std::string> key;
    std::vector<Attachment> attachments;
  } cases[] = {
      {"only the end field", Join({kEnd, kDocument}), 0, std::nullopt, {}},
      {"end field with data", Join({Field(0, {7, 8, 9}), kDocument}), 0, std::nullopt, {}},
      {"stream ID from the first 4 bytes",
       Join({Field(1, {3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), kEnd, kDocument}),
       3,
       std::nullopt,
       {}},
      {"empty key is present", Join({Field(2, {}), kEnd, kDocument}), 0, "", {}},
      {"attachments",
       Join({Field(3, {1, 0x41, 0x42}), Field(3, {0}), Field(3, {}), kEnd, kDocument}),
       0,
       std::nullopt,
       {{1, "AB"}, {0, ""}, {0, ""}}},
      {"later fields replace earlier ones",
       Join({Field(1, {2, 0, 0, 0}), Field(2, {'a'}), Field(1, {3, 0, 0, 0}), Field(2, {'b', 'c'}), kEnd, kDocument}),
       3,
       "bc",
       {}},
      {"any order",
       Join({Field(3, {0, 'x'}), Field(2, {'k'}), Field(1, {3, 0, 0, 0}), kEnd, kDocument}),
       3,
       "k",
       {{0, "x"}}},
  };
  for (const auto& c : cases) {
    InnerHeader h;
    ByteReader r(c.data);
    auto s = h.readFrom(r);
    ASSERT_TRUE(s) << c.name << ": " << s.error().message();
    // The end field's own data has to be skipped as well. In the second case the bytes 7, 8, 9
    // would otherwise be handed on as the start of the document.
    EXPECT_EQ(AsText(r.Rest()), "<K/>") << c.name << ": the document starts right after the end field";
    EXPECT_EQ(h.InnerRandomStreamID, c.streamID) << c.name;
    ASSERT_EQ(h.InnerRandomStreamKey.has_value(), c.key.has_value()) << c.name;
    if (c.key) {
      EXPECT_EQ(AsText(*h.InnerRandomStreamKey), *c.key) << c.name;
    }
    // The sizes must agree before the loop indexes both lists.
    ASSERT_EQ(h.Binaries.items.size(), c.attachments.size()) << c.name;
    for (std::size_t i = 0; i < c.attachments.size(); ++i) {
      const Binary& b = h.Binaries.items[i];
      // IDs are not stored in the file; they count the attachments from 0 in the order they
      // appear.
      EXPECT_EQ(b.ID, static_cast<int64_t>(i));
      EXPECT_EQ(b.MemoryProtection, c.attachments[i].flag);
      EXPECT_EQ(AsText(b.Content), c.attachments[i].content);
      EXPECT_FALSE(b.Compressed.Bool);
      EXPECT_TRUE(b.isKDBX4);
    }
  }
}

TEST(InnerHeaderTest, FaultsKeepWhatWasReadBefore) {
  // Each case except the first starts with a valid field that sets stream ID 3, and the fault
  // comes after it. The cut data case declares 8 bytes and supplies 3.
  const struct {
    const char* name;
    Bytes data;
    std::string error;
  } cases[] = {
      {"no bytes", {}, "EOF"},
      {"no end field", Field(1, {3, 0, 0, 0}), "EOF"},
      {"type byte only", Join({Field(1, {3, 0, 0, 0}), Bytes{2}}), "EOF"},
      {"cut length", Join({Field(1, {3, 0, 0, 0}), Bytes{2, 4, 0}}), "unexpected EOF"},
      {"cut data", Join({Field(1, {3, 0, 0, 0}), Field(2, {1, 2, 3}, 8)}), "unexpected EOF"},
      {"length beyond the payload", Join({Field(1, {3, 0, 0, 0}), Field(3, {1, 2}, 0x7FFFFFFF)}), "unexpected EOF"},
      {"unknown type", Join({Field(1, {3, 0, 0, 0}), Field(4, {}), kEnd}), "quarnel: unknown inner header ID of 4"},
      {"unknown type 255", Join({Field(1, {3, 0, 0, 0}), Field(255, {1})}), "quarnel: unknown inner header ID of 255"},
      {"negative length", Join({Field(1, {3, 0, 0, 0}), Field(2, {}, -1)}),
       "quarnel: inner header field of type 2 has negative length -1"},
      {"short stream ID", Join({Field(1, {3, 0, 0, 0}), Field(1, {2, 0})}),
       "quarnel: inner header stream algorithm field has 2 bytes, needs 4"},
  };
  for (const auto& c : cases) {
    InnerHeader h;
    ByteReader r(c.data);
    auto s = h.readFrom(r);
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().message(), c.error) << c.name;
    if (!c.data.empty()) {
      // In the short stream ID case the faulty field starts with a 2, so finding 3 also proves
      // that the length is checked before the old value is replaced.
      EXPECT_EQ(h.InnerRandomStreamID, 3u) << c.name;
    }
  }
  InnerHeader h;
  Bytes unknown = Field(4, {});
  ByteReader r(unknown);
  EXPECT_EQ(h.readFrom(r).error(), ErrUnknownInnerHeaderID(4));
}

TEST(InnerHeaderTest, StringShowsTheKeyByItsLengthOnly) {
  InnerHeader h;
  EXPECT_EQ(h.String(), "1) InnerRandomStreamID: 0\n2) InnerRandomStreamKey: \n3) Binaries: []\n");
  Bytes data = Join({Field(1, {3, 0, 0, 0}), Field(2, Bytes(64, 0xAB)), Field(3, {1, 'A', 'B'}), Field(3, {0}), kEnd});
  ByteReader r(data);
  ASSERT_TRUE(h.readFrom(r));
  // Content lengths leave out the flag byte: three data bytes count as 2 and the lone flag as 0.
  EXPECT_EQ(h.String(),
            "1) InnerRandomStreamID: 3\n2) InnerRandomStreamKey: [64 bytes]\n3) Binaries: ["
            "ID: 0, MemoryProtection: 1, Compressed:wrappers.BoolWrapper{Bool:false}, Content:[2 bytes] "
            "ID: 1, MemoryProtection: 0, Compressed:wrappers.BoolWrapper{Bool:false}, Content:[0 bytes]]\n");
  // The key is 64 bytes of 0xAB, so any hexadecimal dump of two or more of its bytes would contain
  // this text.
  EXPECT_EQ(h.String().find("abab"), std::string::npos);
}

}  // namespace
}  // namespace kdbx
