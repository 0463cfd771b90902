// Identifiers: Base64 text of exactly 16 bytes, fresh ones for empty text.
#include "kdbx/uuid.h"

#include <gtest/gtest.h>

#include "kdbx/base64.h"

namespace kdbx {

using base::Bytes;

namespace {

std::string Encoded(std::size_t n, uint8_t fill) { return Base64Encode(Bytes(n, fill)); }

TEST(UUIDTest, TextMustHoldSixteenBytes) {
  const struct {
    std::string text;
    std::string error;  // empty: reads
  } cases[] = {
      {Encoded(16, 0), ""},
      {Encoded(16, 0xAB), ""},
      {Encoded(15, 1), "quarnel: length of decoded UUID was not 16"},
      {Encoded(17, 1), "quarnel: length of decoded UUID was not 16"},
      {Encoded(1, 1), "quarnel: length of decoded UUID was not 16"},
      {"not base64!", "illegal base64 data at input byte 3"},
  };
  for (const auto& c : cases) {
    UUID id;
    // A pattern that no row encodes, so a failed read that cleared or partly filled the value
    // would differ from the copy in before.
    id.bytes.fill(0x5A);
    const UUID before = id;
    auto s = id.UnmarshalText(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(s) << c.text;
      EXPECT_EQ(id.MarshalText(), c.text);
      // Sixteen bytes make five groups of three and one byte over, so six groups of four
      // characters with the padding: 24.
      EXPECT_EQ(id.MarshalText().size(), 24u);
    } else {
      ASSERT_FALSE(s) << c.text;
      EXPECT_EQ(s.error().message(), c.error);
      EXPECT_TRUE(id.Compare(before)) << "a failed read changed the value";
    }
  }
  EXPECT_TRUE(UUID{}.Compare(UUID{}));
  UUID zero;
  ASSERT_TRUE(zero.UnmarshalText(Encoded(16, 0)));
  EXPECT_TRUE(zero.Compare(UUID{}));
}

TEST(UUIDTest, EmptyTextGivesAFreshIdentifierEveryTime) {
  UUID a, b;
  ASSERT_TRUE(a.UnmarshalText(""));
  ASSERT_TRUE(b.UnmarshalText(""));
  // Empty text reads without error but does not give the zero identifier; that one has to be
  // written out as sixteen zero bytes, as in the test above.
  EXPECT_FALSE(a.Compare(UUID{}));
  EXPECT_FALSE(a.Compare(b));
  EXPECT_FALSE(NewUUID().Compare(NewUUID()));
}

TEST(UUIDTest, CompareSeesTheLastByte) {
  UUID a = NewUUID();
  UUID b = a;
  EXPECT_TRUE(a.Compare(a));
  EXPECT_TRUE(a.Compare(b));
  // Flips the lowest bit of byte 15 and nothing else, so a comparison that stopped after fifteen
  // bytes would still find the two equal.
  b.bytes[15] ^= 1;
  EXPECT_FALSE(a.Compare(b));
}

}  // namespace
}  // namespace kdbx
