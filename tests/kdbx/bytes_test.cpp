/*
 * Checks the byte-level helpers on small literal inputs: sequential little-endian reads and how
 * they report the end of input, Base64 in its strict, prefix and in-place forms, constant-time
 * comparison, and hex output. The strict Base64 cases serve twice, first for the decoder and
 * encoder, then as further input when in-place decoding is compared with the copying prefix
 * decoder.
 */
#include "base/bytes.h"
#include "kdbx/base64.h"
#include "kdbx/reader.h"

#include <gtest/gtest.h>

namespace kdbx {

using base::AsBytes, base::Bytes, base::ConstantTimeEqual, base::ErrUnexpectedEOF, base::Hex, base::ToSecure;

namespace {

TEST(ByteReaderTest, ReportsEndOfInputLikeAStream) {
  const Bytes data = {1, 2, 3};
  ByteReader r(data);
  EXPECT_EQ(r.U16().value(), 0x0201);
  // One byte is left and four are wanted, hence "unexpected EOF". The failed read also uses up
  // that byte, so the next read reports a plain "EOF".
  auto short_read = r.U32();
  ASSERT_FALSE(short_read);
  EXPECT_EQ(short_read.error().message(), "unexpected EOF");
  auto after_end = r.U8();
  ASSERT_FALSE(after_end);
  EXPECT_EQ(after_end.error().message(), "EOF");
}

TEST(ByteReaderTest, HugeLengthFailsWithoutReading) {
  const Bytes data(10, 0);
  ByteReader r(data);
  auto big = r.Read(0xFFFFFFFFu);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), ErrUnexpectedEOF());
}

TEST(Base64Test, RoundTripsAndReportsFaults) {
  struct Case {
    std::string text;
    std::string decoded;
    std::string error;
  };
  const Case cases[] = {
      {"", "", ""},
      {"QQ==", "A", ""},
      {"QUI=", "AB", ""},
      {"QUJD", "ABC", ""},
      {"QU\r\nJD", "ABC", ""},
      {"QU*D", "", "illegal base64 data at input byte 2"},
      {"QQ==QQ==", "", "illegal base64 data at input byte 4"},
      {"=", "", "illegal base64 data at input byte 0"},
  };
  for (const auto& c : cases) {
    auto got = Base64Decode(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(AsText(*got), c.decoded) << c.text;
      // Line breaks are skipped in decoding and not restored, so the row with "\r\n" encodes back
      // to "QUJD" instead of its own text.
      EXPECT_EQ(Base64Encode(AsBytes(c.decoded)), c.text.find('\r') == std::string::npos ? c.text : "QUJD");
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
  // Whole groups of four before the fault are kept: "QUJD" gives "ABC", and the broken group "RE*"
  // gives nothing.
  EXPECT_EQ(AsText(Base64DecodePrefix("QUJDRE*")), "ABC");
  // Decoding over the text itself gives the same bytes.
  std::vector<std::string> texts = {"QUJDRE*", "QUJDREVGR0g=", std::string(3000, 'A') + "\r\nQUJD"};
  for (const auto& c : cases) texts.push_back(c.text);
  for (const std::string& text : texts) {
    SecureBytes buffer = ToSecure(text);
    std::size_t fault;
    // The clear bytes overwrite the start of the text, so the buffer must shrink to the returned
    // length before it is compared.
    buffer.resize(Base64DecodePrefixInPlace(buffer, fault));
    EXPECT_EQ(Hex(buffer), Hex(Base64DecodePrefix(text))) << text.substr(0, 20);
  }
  // Protected values skip all XML white space, wherever it stands, and tell where a fault is.
  const struct {
    const char* text;
    const char* clear;
    std::size_t fault;
  } spaced[] = {
      {" QUJD\tREVG ", "ABCDEF", std::string_view::npos},
      {"\n\t\tQU JDRA==\n\t", "ABCD", std::string_view::npos},
      {"QUJDRA== ", "ABCD", std::string_view::npos},
      {"QUJDRA==#", "ABC", 8},
      {"QUJDRA==\xFF", "ABC", 8},
      {"QUJD\xC2\xA0REVG", "ABC", 4},
  };
  // A fault after padding also drops the padded group: "QUJDRA==#" gives "ABC", not "ABCD", with
  // the fault at 8, the index of "#". A UTF-8 no-break space is not XML white space and stops
  // decoding at 4.
  for (const auto& c : spaced) {
    SecureBytes buffer = ToSecure(c.text);
    std::size_t fault;
    buffer.resize(Base64DecodePrefixInPlace(buffer, fault));
    EXPECT_EQ(AsText(buffer), c.clear) << c.text;
    EXPECT_EQ(fault, c.fault) << c.text;
  }
}

TEST(BytesTest, ConstantTimeEqualAndHex) {
  EXPECT_TRUE(ConstantTimeEqual(AsBytes("abc"), AsBytes("abc")));
  EXPECT_FALSE(ConstantTimeEqual(AsBytes("abc"), AsBytes("abd")));
  EXPECT_FALSE(ConstantTimeEqual(AsBytes("abc"), AsBytes("ab")));
  EXPECT_EQ(Hex(AsBytes("\x01\xab")), "01ab");
}

}  // namespace
}  // namespace kdbx
