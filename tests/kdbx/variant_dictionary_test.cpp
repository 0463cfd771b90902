/*
 * Feeds hand-built byte strings to the variant dictionary reader and to the key derivation
 * parameter reader, and checks the resulting fields or the exact error. The layout is a two-byte
 * version, then items of type, name length, name, value length and value, then a zero type byte;
 * numbers have their low byte first. The fixtures build whole dictionaries, and cutting or joining
 * bytes by hand gives the damaged ones. The two readers treat a repeated name differently: a
 * lookup in the dictionary finds the first item, while the parameters keep the last.
 */
#include "kdbx/variant_dictionary.h"

#include <gtest/gtest.h>

#include "kdbx/byte_fixtures.h"

namespace kdbx {

using base::ErrorKind;

namespace {

using fixtures::Cat;
using fixtures::DropTail;
using fixtures::Le;
using fixtures::VdDict;
using fixtures::VdItem;

// Where the data stops decides the error. A stop between two pieces is "EOF", as when {0x00, 0x01}
// ends where a type byte is due; a stop inside a piece is "unexpected EOF", as when {0x00} ends
// halfway through the version.
TEST(VariantDictionaryTest, ReadsItemsByTheirLengthsAlone) {
  struct Case {
    const char* name;
    Bytes data;
    std::string error;  // empty: success
    // Compared only for rows that succeed; the 0 in a failing row says nothing about what the read
    // left in Items.
    std::size_t items;
  };
  // An item of 30 bytes: type 1, name length 4, name 5, value length 4, value 16. Dropping one
  // byte from its dictionary removes just the terminator; dropping four also takes three bytes of
  // the value, leaving 13 of 16.
  const Bytes uuid = VdItem(0x42, "$UUID", Bytes(16, 0xAB));
  const Case cases[] = {
      {"version and terminator only", {0x00, 0x01, 0x00}, "", 0},
      {"bytes after the terminator are ignored", Cat({VdDict({uuid}), {0xFF, 0xFF, 0xFF}}), "", 1},
      {"any non-zero type, even an unknown one", VdDict({uuid, VdItem(0x99, "x", {1, 2, 3})}), "", 2},
      {"empty name and empty value", VdDict({VdItem(0x18, "", {})}), "", 1},
      {"empty data", {}, "EOF", 0},
      {"half a version", {0x00}, "unexpected EOF", 0},
      {"no terminator after the version", {0x00, 0x01}, "EOF", 0},
      {"no terminator after the last item", DropTail(VdDict({uuid}), 1), "EOF", 0},
      {"ends inside a value", DropTail(VdDict({uuid}), 4), "unexpected EOF", 0},
      {"ends inside a name length", Cat({Le(0x0100, 2), {0x42, 0x05, 0x00}}), "unexpected EOF", 0},
      {"name length beyond the data", Cat({Le(0x0100, 2), {0x42}, Le(0x7FFFFFFF, 4), {'a'}}), "unexpected EOF", 0},
      {"negative name length", Cat({Le(0x0100, 2), {0x42}, Le(0xFFFFFFFF, 4), {0}}),
       "quarnel: variant dictionary item has a negative name length of -1", 0},
      {"negative value length", Cat({Le(0x0100, 2), {0x42}, Le(1, 4), {'S'}, Le(0x80000000, 4), {0}}),
       "quarnel: variant dictionary item has a negative value length of -2147483648", 0},
  };
  for (const auto& c : cases) {
    VariantDictionary d;
    // Lengths are signed 32-bit numbers. 0xFFFFFFFF is refused as -1 and 0x80000000 as
    // -2147483648, while 0x7FFFFFFF is a valid length that fails because the data is shorter.
    auto got = d.readVariantDictionary(c.data);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(d.Version, 0x0100) << c.name;
      EXPECT_EQ(d.Items.size(), c.items) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), c.error) << c.name;
    }
  }
}

TEST(VariantDictionaryTest, GetFindsTheFirstItemOfAName) {
  VariantDictionary d;
  // Names that differ in case are different names, and a repeat is no error when reading. The
  // third item, P again with value 3, must not hide the first one from Get.
  ASSERT_TRUE(d.readVariantDictionary(VdDict({VdItem(4, "P", {1}), VdItem(4, "p", {2}), VdItem(4, "P", {3})})));
  ASSERT_NE(d.Get("P"), nullptr);
  EXPECT_EQ(d.Get("P")->Value, Bytes{1});
  EXPECT_EQ(d.Get("p")->Value, Bytes{2});
  EXPECT_EQ(d.Get("Q"), nullptr);
  // An empty name gets no special treatment: the result is nullptr because no item here has that
  // name.
  EXPECT_EQ(d.Get(""), nullptr);
}

TEST(VariantDictionaryTest, RendersEachItemOnItsLine) {
  VariantDictionary d;
  // 6000 is 0x1770, so its low byte 70 is stored and printed first. Types are printed in
  // hexadecimal without padding (0x05 as 5), value bytes with two digits each (0x0A as 0a).
  ASSERT_TRUE(d.readVariantDictionary(VdDict({VdItem(0x05, "R", Le(6000, 8)), VdItem(0x42, "S", {0x0A, 0xFF})})));
  EXPECT_EQ(d.String(),
            "Type: 5, NameLength: 1, Name: R, ValueLength: 8, Value: 7017000000000000\n"
            "Type: 42, NameLength: 1, Name: S, ValueLength: 2, Value: 0aff\n");
  EXPECT_EQ(VariantDictionary{}.String(), "");
}

const Bytes kAesUuid = {0xC9, 0xD9, 0xF3, 0x9A, 0x62, 0x8A, 0x44, 0x60, 0xBF, 0x74, 0x0D, 0x08, 0xC1, 0x8A, 0x4F, 0xEA};

TEST(KdfParametersTest, ReadsTypicalSets) {
  KdfParameters aes;
  ASSERT_TRUE(aes.readKdfParameters(
      VdDict({VdItem(0x42, "$UUID", kAesUuid), VdItem(0x05, "R", Le(60000, 8)), VdItem(0x42, "S", Bytes(32, 0x5A))})));
  EXPECT_EQ(aes.UUID, kAesUuid);
  EXPECT_EQ(aes.Rounds, 60000u);
  EXPECT_EQ(aes.Salt, Bytes(32, 0x5A));
  ASSERT_TRUE(aes.RawData);
  // The parsed dictionary stays available beside the typed fields, with the same three items they
  // were taken from.
  EXPECT_EQ(aes.RawData->Items.size(), 3u);

  // Argon2 salts are commonly 16 bytes: the whole value is the salt.
  KdfParameters argon;
  ASSERT_TRUE(argon.readKdfParameters(VdDict({VdItem(0x42, "$UUID", KdfArgon2id), VdItem(0x42, "S", Bytes(16, 0x11)),
                                            VdItem(0x04, "P", Le(4, 4)), VdItem(0x05, "M", Le(64 << 20, 8)),
                                            VdItem(0x05, "I", Le(10, 8)), VdItem(0x04, "V", Le(0x13, 4)),
                                            VdItem(0x42, "K", {0xBE, 0xEF}), VdItem(0x42, "A", {0x01})})));
  EXPECT_EQ(argon.UUID, KdfArgon2id);
  EXPECT_EQ(argon.Salt, Bytes(16, 0x11));
  EXPECT_EQ(argon.Parallelism, 4u);
  EXPECT_EQ(argon.Memory, uint64_t{64} << 20);
  EXPECT_EQ(argon.Iterations, 10u);
  // This is the value of the V item, not the two-byte version at the head of the dictionary, which
  // is 0x0100.
  EXPECT_EQ(argon.Version, 0x13u);
  EXPECT_EQ(argon.SecretKey, (Bytes{0xBE, 0xEF}));
  EXPECT_EQ(argon.AssocData, Bytes{0x01});
  // This set has no R item, so Rounds keeps its zero; a missing parameter is not an error.
  EXPECT_EQ(argon.Rounds, 0u);
}

TEST(KdfParametersTest, DefaultsAndRepeatsAndLongValues) {
  KdfParameters k;
  // The first R has 12 bytes where 8 are needed, and P has 6 where 4 are needed. Too long is
  // accepted, too short is refused, as the next test shows.
  ASSERT_TRUE(k.readKdfParameters(
      VdDict({VdItem(0x05, "R", Cat({Le(7, 8), {0xFF, 0xFF, 0xFF, 0xFF}})), VdItem(0x05, "R", Le(9, 8)), VdItem(4, "P", Le(3, 6))})));
  EXPECT_EQ(k.Rounds, 9u) << "the later item of a name wins";
  EXPECT_EQ(k.Parallelism, 3u) << "extra value bytes are ignored";
  EXPECT_FALSE(k.UUID) << "no $UUID leaves UUID absent";
  EXPECT_EQ(k.Salt, Bytes(32, 0)) << "no S leaves 32 zero bytes";

  // Above, the later R overwrote whatever the 12-byte one gave, so the long value has to be read
  // alone to show that it yields 7.
  KdfParameters first;
  ASSERT_TRUE(first.readKdfParameters(VdDict({VdItem(0x05, "R", Cat({Le(7, 8), {0xFF, 0xFF, 0xFF, 0xFF}}))})));
  EXPECT_EQ(first.Rounds, 7u) << "a 12-byte R takes its first 8 bytes";
}

TEST(KdfParametersTest, RefusesUnknownNamesAndShortIntegers) {
  struct Case {
    const char* name;
    Bytes data;
    std::string error;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"lower-case s", VdDict({VdItem(0x42, "s", {1})}), "quarnel: unknown kdf parameter 's'", ErrorKind::UnknownParameterID},
      {"Salt spelt out", VdDict({VdItem(0x42, "Salt", {1})}), "quarnel: unknown kdf parameter 'Salt'",
       ErrorKind::UnknownParameterID},
      {"R of 3 bytes", VdDict({VdItem(0x05, "R", {1, 2, 3})}), "quarnel: kdf parameter 'R' needs 8 bytes, has 3", ErrorKind::Format},
      {"M of 7 bytes", VdDict({VdItem(0x05, "M", Le(1, 7))}), "quarnel: kdf parameter 'M' needs 8 bytes, has 7", ErrorKind::Format},
      {"I empty", VdDict({VdItem(0x05, "I", {})}), "quarnel: kdf parameter 'I' needs 8 bytes, has 0", ErrorKind::Format},
      {"P of 2 bytes", VdDict({VdItem(0x04, "P", {2, 0})}), "quarnel: kdf parameter 'P' needs 4 bytes, has 2", ErrorKind::Format},
      {"V of 1 byte", VdDict({VdItem(0x04, "V", {0x13})}), "quarnel: kdf parameter 'V' needs 4 bytes, has 1", ErrorKind::Format},
      {"dictionary without terminator", DropTail(VdDict({VdItem(0x05, "R", Le(1, 8))}), 1), "EOF", ErrorKind::EndOfInput},
  };
  // The last row holds a valid R, yet it fails with the dictionary's own error and kind: a broken
  // dictionary is reported as such, not as a parameter fault.
  for (const auto& c : cases) {
    KdfParameters k;
    auto got = k.readKdfParameters(c.data);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), base::Error(c.kind, c.error)) << c.name;
  }

  // Parameters before the unknown name stay set; those after it are not read.
  KdfParameters partial;
  ASSERT_FALSE(partial.readKdfParameters(VdDict({VdItem(0x05, "R", Le(5, 8)), VdItem(0x42, "X", {}), VdItem(0x05, "I", Le(6, 8))})));
  EXPECT_EQ(partial.Rounds, 5u);
  EXPECT_EQ(partial.Iterations, 0u);
  // RawData is set although the read failed, so its presence is no sign of success.
  EXPECT_TRUE(partial.RawData);
}

TEST(KdfParametersTest, Renders) {
  KdfParameters k;
  ASSERT_TRUE(k.readKdfParameters(VdDict({VdItem(0x42, "$UUID", KdfArgon2), VdItem(0x42, "S", {0xAB, 0xCD}),
                                        VdItem(0x04, "P", Le(2, 4)), VdItem(0x05, "M", Le(1 << 20, 8)),
                                        VdItem(0x05, "I", Le(3, 8)), VdItem(0x04, "V", Le(19, 4))})));
  // Numbers are printed in decimal (1 << 20 as 1048576) and byte fields in hexadecimal. Absent
  // fields keep their line, as 0 or as nothing after the colon, and the last line has no line
  // break, unlike the dictionary's own rendering.
  EXPECT_EQ(k.String(),
            "  (1) UUID: ef636ddf8c29444b91f7a9a403e30a0c\n"
            "  (2) Rounds: 0\n"
            "  (3) Salt: abcd\n"
            "  (4) Parallelism: 2\n"
            "  (5) Memory: 1048576\n"
            "  (6) Iterations: 3\n"
            "  (7) Version: 19\n"
            "  (8) SecretKey: \n"
            "  (9) AssocData: ");
}

}  // namespace
}  // namespace kdbx
