/*
 * Reads the outer header of a database from bytes built by the fixtures and checks the parsed
 * fields, the raw bytes kept for hashing, the reader's position and the errors. A read goes
 * through the signatures and version, then through fields of ID, length and data up to field 0,
 * with the version deciding how wide a length is. ReadHeader returns the header along with the
 * status, because a failed read also leaves a state worth checking. The last tests cover the
 * printed form and the defaults of a new header.
 */
#include "kdbx/header.h"

#include <gtest/gtest.h>

#include <functional>

#include "kdbx/byte_fixtures.h"
#include "kdbx/hashes.h"
#include "kdbx/reader.h"

namespace kdbx {

using base::ErrorKind, base::Hex, base::ToBytes;

namespace {

using fixtures::Cat;
using fixtures::Field;
using fixtures::Fields;
using fixtures::Header;
using fixtures::Le;
using fixtures::SignatureBytes;
using fixtures::VdDict;
using fixtures::VdItem;

// Cipher identifiers as field 2 carries them, byte for byte in file order; the printed header
// shows them in the same order.
const Bytes kAes = {0x31, 0xC1, 0xF2, 0xE6, 0xBF, 0x71, 0x43, 0x50, 0xBE, 0x58, 0x05, 0x21, 0x6A, 0xFC, 0x5A, 0xFF};
const Bytes kChaCha = {0xD6, 0x03, 0x8A, 0x2B, 0x8B, 0x6F, 0x4C, 0xB5, 0xA5, 0x24, 0x33, 0x9A, 0x31, 0xDB, 0xB5, 0x9A};
// Customary data of the end field. Other cases leave it empty, and both forms end the header.
const Bytes kEnd = {'\r', '\n', '\r', '\n'};

// The outcome of one read. The position is recorded on failure too, which lets a test see whether
// a refused file was consumed.
struct Read {
  DBHeader header;
  Status status;
  std::size_t position = 0;
};

Read ReadHeader(const Bytes& file) {
  ByteReader r(file);
  Read out;
  out.status = out.header.readFrom(r);
  out.position = r.position();
  return out;
}

// Headers that read to their end field; each case checks what it is about.
TEST(HeaderTest, ReadsBothLayoutsToTheEndField) {
  // Type 0x42 marks a byte array and 0x05 an eight-byte unsigned integer. The value 10 under "R"
  // is what comes out as Rounds.
  const Bytes kdf = VdDict({VdItem(0x42, "$UUID", Bytes(16, 1)), VdItem(0x05, "R", Le(10, 8))});
  const Bytes custom = VdDict({VdItem(0x18, "app", ToBytes("x"))});
  struct Case {
    const char* name;
    Bytes header;
    std::function<void(const DBHeader&)> check;
  };
  // Header takes the major and minor version, then pairs of field ID and data. Lengths are four
  // bytes wide for major version 4 and two bytes for the other versions tried here. The field of
  // 70000 bytes under 4.1 tells them apart: a two-byte length ends at 65535, so the field can only
  // be read if the minor version leaves the wide layout in place.
  const Case cases[] = {
      {"format 3.1 with the usual fields",
       Header(3, 1, {{2, kAes}, {3, Le(1, 4)}, {4, Bytes(32, 4)}, {5, Bytes(32, 5)}, {6, Le(6000, 8)}, {7, Bytes(16, 7)},
                     {8, Bytes(32, 8)}, {9, Bytes(32, 9)}, {10, Le(2, 4)}, {0, kEnd}}),
       [](const DBHeader& h) {
         const FileHeaders& f = *h.FileHeaders;
         EXPECT_EQ(f.CipherID, kAes);
         EXPECT_EQ(f.CompressionFlags, 1u);
         EXPECT_EQ(f.MasterSeed, Bytes(32, 4));
         EXPECT_EQ(f.TransformSeed, Bytes(32, 5));
         EXPECT_EQ(f.TransformRounds, 6000u);
         EXPECT_EQ(f.EncryptionIV, Bytes(16, 7));
         EXPECT_EQ(f.ProtectedStreamKey, Bytes(32, 8));
         EXPECT_EQ(f.StreamStartBytes, Bytes(32, 9));
         EXPECT_EQ(f.InnerRandomStreamID, 2u);
         // Fields that the file does not carry stay without a value; the reader fills in no
         // defaults for them.
         EXPECT_FALSE(f.Comment);
         EXPECT_FALSE(f.KdfParameters);
         EXPECT_FALSE(h.IsKdbx4());
       }},
      {"format 4 with four-byte lengths",
       Header(4, 0, {{2, kChaCha}, {3, Le(0, 4)}, {4, Bytes(32, 4)}, {7, Bytes(12, 7)}, {11, kdf}, {12, custom}, {0, kEnd}}),
       [](const DBHeader& h) {
         EXPECT_TRUE(h.IsKdbx4());
         EXPECT_EQ(h.FileHeaders->CipherID, kChaCha);
         ASSERT_TRUE(h.FileHeaders->KdfParameters);
         // The dictionary in field 11 is parsed during the header read, so its entries are already
         // available as typed values here.
         EXPECT_EQ(h.FileHeaders->KdfParameters->Rounds, 10u);
         ASSERT_TRUE(h.FileHeaders->PublicCustomData);
         EXPECT_EQ(h.FileHeaders->PublicCustomData->Get("app")->Value, ToBytes("x"));
       }},
      {"version 4.1 reads as 4", Header(4, 1, {{7, Bytes(70000, 7)}, {0, {}}}),
       [](const DBHeader& h) { EXPECT_EQ(h.FileHeaders->EncryptionIV->size(), 70000u); }},
      {"major version 2 has two-byte lengths", Header(2, 0, {{1, ToBytes("two")}, {0, {}}}),
       [](const DBHeader& h) { EXPECT_EQ(h.FileHeaders->Comment, ToBytes("two")); }},
      {"major version 5 has two-byte lengths", Header(5, 0, {{1, ToBytes("five")}, {0, {}}}),
       [](const DBHeader& h) { EXPECT_EQ(h.FileHeaders->Comment, ToBytes("five")); }},
      {"any version after the signatures is read on", Header(0xFFFF, 0xFFFF, {{1, ToBytes("c")}, {0, {}}}),
       [](const DBHeader& h) {
         // Only the signatures decide whether a file is accepted at this stage. Both version
         // halves are 0xFFFF, printed as 65535, and the fields are then read with two-byte
         // lengths.
         EXPECT_EQ(h.Signature->String(), "Base: 03d9a29a, Secondary: 67fb4bb5, Format Version: 65535.65535");
         EXPECT_EQ(h.FileHeaders->Comment, ToBytes("c"));
       }},
      {"integer fields ignore extra bytes", Header(3, 1, {{3, Le(0xFFFFFFFF00000001, 8)}, {6, Cat({Le(7, 8), Le(9, 4)})}, {0, {}}}),
       [](const DBHeader& h) {
         // Field 3 holds 01 00 00 00 FF FF FF FF, and its first four bytes give 1. Field 6 has
         // twelve bytes, of which the first eight give 7. Longer data is accepted, whereas shorter
         // data is refused in the error cases below.
         EXPECT_EQ(h.FileHeaders->CompressionFlags, 1u);
         EXPECT_EQ(h.FileHeaders->TransformRounds, 7u);
       }},
      {"a repeated field keeps the later value", Header(3, 1, {{2, kAes}, {2, kChaCha}, {0, {}}}),
       [](const DBHeader& h) { EXPECT_EQ(h.FileHeaders->CipherID, kChaCha); }},
      {"empty fields are present, missing ones absent", Header(3, 1, {{9, {}}, {1, {}}, {0, {}}}),
       [](const DBHeader& h) {
         // An empty value equals Bytes{}, but a missing one does not, so these comparisons also
         // prove that the field is present.
         EXPECT_EQ(h.FileHeaders->StreamStartBytes, Bytes{});
         EXPECT_EQ(h.FileHeaders->Comment, Bytes{});
         EXPECT_FALSE(h.FileHeaders->ProtectedStreamKey);
       }},
      {"format 3.1 may carry fields 11 and 12", Header(3, 1, {{11, kdf}, {12, custom}, {0, {}}}),
       [](const DBHeader& h) {
         // The version sets the length width but does not limit which of the known field IDs may
         // appear.
         EXPECT_TRUE(h.FileHeaders->KdfParameters);
         EXPECT_TRUE(h.FileHeaders->PublicCustomData);
       }},
      {"format 4 may carry the 3.1 fields",
       Header(4, 0, {{5, Bytes(32, 5)}, {6, Le(5, 8)}, {8, Bytes(32, 8)}, {9, {1}}, {10, Le(3, 4)}, {0, {}}}),
       [](const DBHeader& h) {
         // Field 9 has a single byte here and is kept as it is: byte fields are not held to a
         // fixed length while the header is read.
         const FileHeaders& f = *h.FileHeaders;
         EXPECT_EQ(f.TransformSeed, Bytes(32, 5));
         EXPECT_EQ(f.TransformRounds, 5u);
         EXPECT_EQ(f.ProtectedStreamKey, Bytes(32, 8));
         EXPECT_EQ(f.StreamStartBytes, Bytes{1});
         EXPECT_EQ(f.InnerRandomStreamID, 3u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // What follows the header is not read: for format 4 these are the stored hashes.
    const Bytes file = Cat({c.header, Bytes(64, 0xEE)});
    Read got = ReadHeader(file);
    ASSERT_TRUE(got.status) << got.status.error().message();
    // The raw bytes run from the first signature byte through the end field. The hashes are taken
    // over exactly this range, so one byte too many, here a 0xEE, or one too few would make an
    // intact file fail its check.
    EXPECT_EQ(got.header.RawData, c.header);
    EXPECT_EQ(got.position, c.header.size());
    c.check(got.header);
  }
}

// Data in the end field carries no setting, yet it is part of what was hashed. Dropping it would
// leave every field right and the hash wrong.
TEST(HeaderTest, EndFieldDataBelongsToTheRawBytes) {
  const Bytes header = Header(4, 0, {{1, ToBytes("c")}, {0, kEnd}});
  Read got = ReadHeader(Cat({header, ToBytes("payload")}));
  ASSERT_TRUE(got.status);
  EXPECT_EQ(got.header.RawData, header);
  EXPECT_EQ(Hex(Bytes(got.header.RawData.end() - 4, got.header.RawData.end())), "0d0a0d0a");
}

TEST(HeaderTest, RefusesFilesThatEndEarlyOrCarryBadFields) {
  struct Case {
    const char* name;
    Bytes file;
    std::string error;
    ErrorKind kind;
  };
  // Twelve bytes: two signatures of four bytes each, then four bytes of version. The DropTail
  // counts below rest on this, so dropping 7 leaves 5 bytes and dropping 4 leaves the signatures
  // alone.
  const Bytes sig4 = SignatureBytes(4, 0);
  // A file that stops where a new item would begin gives EOF, and one that stops inside an item
  // gives unexpected EOF. After the signature, a lone ID byte gives EOF because no length byte
  // follows; three of the four length bytes give unexpected EOF. Short files are compared as far
  // as they go: five right bytes count as cut off, while the five bytes of KeePass 1 already
  // differ in the last one, 0x65 instead of 0x67, and are refused as another kind of file.
  const Case cases[] = {
      {"empty file", {}, "EOF", ErrorKind::EndOfInput},
      {"5-byte file", fixtures::DropTail(SignatureBytes(3, 1), 7), "unexpected EOF", ErrorKind::UnexpectedEOF},
      {"the two signatures and no version", fixtures::DropTail(SignatureBytes(4, 0), 4), "unexpected EOF",
       ErrorKind::UnexpectedEOF},
      // Refused by their first bytes, before any version or field is read.
      {"other signature bytes", Cat({{0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 0}, Le(1, 2), Le(3, 2), Fields(false, {{0, {}}})}),
       "quarnel: not a KeePass database", ErrorKind::NotKeePassDatabase},
      {"KeePass 1", Cat({{0x03, 0xD9, 0xA2, 0x9A, 0x65, 0xFB, 0x4B, 0xB5}, Le(3, 4), Bytes(116, 0)}),
       "quarnel: KeePass 1 databases (.kdb) are not supported; they can be imported into KeePassXC",
       ErrorKind::KeePass1Database},
      {"KeePass 1's first 5 bytes", {0x03, 0xD9, 0xA2, 0x9A, 0x65}, "quarnel: not a KeePass database",
       ErrorKind::NotKeePassDatabase},
      {"second signature changed in its last byte", Cat({fixtures::DropTail(SignatureBytes(4, 0), 5), {0xB4}, Le(4, 4)}),
       "quarnel: not a KeePass database", ErrorKind::NotKeePassDatabase},
      {"text", ToBytes("hello, world\n"), "quarnel: not a KeePass database", ErrorKind::NotKeePassDatabase},
      {"one byte of text", ToBytes("h"), "quarnel: not a KeePass database", ErrorKind::NotKeePassDatabase},
      {"XML", ToBytes("<?xml version=\"1.0\"?><KeePassFile/>"), "quarnel: not a KeePass database",
       ErrorKind::NotKeePassDatabase},
      {"PNG", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'},
       "quarnel: not a KeePass database", ErrorKind::NotKeePassDatabase},
      {"signature and nothing else", SignatureBytes(3, 1), "EOF", ErrorKind::EndOfInput},
      {"no end field", Header(3, 1, {{1, ToBytes("c")}}), "EOF", ErrorKind::EndOfInput},
      {"ends inside a two-byte length", Cat({SignatureBytes(3, 1), {0x01, 0x05}}), "unexpected EOF", ErrorKind::UnexpectedEOF},
      {"ends inside a four-byte length", Cat({sig4, {0x01, 0x05, 0x00, 0x00}}), "unexpected EOF", ErrorKind::UnexpectedEOF},
      {"ends before a length", Cat({sig4, {0x01}}), "EOF", ErrorKind::EndOfInput},
      {"field longer than the file, format 4", Cat({sig4, {0x01}, Le(0xFFFFFFFF, 4), Bytes(1000, 0)}), "unexpected EOF",
       ErrorKind::UnexpectedEOF},
      {"field longer than the file, format 3.1", Cat({SignatureBytes(3, 1), {0x07}, Le(0xFFFF, 2), Bytes(100, 0)}),
       "unexpected EOF", ErrorKind::UnexpectedEOF},
      {"field ID 13", Header(3, 1, {{13, {}}, {0, {}}}), "quarnel: unknown header ID of 13", ErrorKind::UnknownHeaderID},
      {"field ID 255", Header(4, 0, {{255, {1}}, {0, {}}}), "quarnel: unknown header ID of 255", ErrorKind::UnknownHeaderID},
      {"field 3 of 2 bytes", Header(3, 1, {{3, {1, 0}}, {0, {}}}), "quarnel: header field 3 needs 4 bytes, has 2",
       ErrorKind::Format},
      {"field 6 of 4 bytes", Header(3, 1, {{6, Le(6000, 4)}, {0, {}}}), "quarnel: header field 6 needs 8 bytes, has 4",
       ErrorKind::Format},
      {"field 10 empty", Header(4, 0, {{10, {}}, {0, {}}}), "quarnel: header field 10 needs 4 bytes, has 0", ErrorKind::Format},
      {"field 11 with an unknown parameter", Header(4, 0, {{11, VdDict({VdItem(0x42, "Salt", {1})})}, {0, {}}}),
       "quarnel: unknown kdf parameter 'Salt'", ErrorKind::UnknownParameterID},
      {"field 12 without terminator", Header(4, 1, {{12, Le(0x0100, 2)}, {0, {}}}), "EOF", ErrorKind::EndOfInput},
  };
  for (const auto& c : cases) {
    Read got = ReadHeader(c.file);
    ASSERT_FALSE(got.status) << c.name;
    // Kind and text are compared together, since several cases share a text or a kind and one
    // alone would not tell them apart.
    EXPECT_EQ(got.status.error(), base::Error(c.kind, c.error)) << c.name;
    // A foreign file is recognised without being consumed: the reader still stands at 0 and
    // nothing has entered the raw bytes.
    if (c.kind == ErrorKind::NotKeePassDatabase || c.kind == ErrorKind::KeePass1Database) {
      EXPECT_EQ(got.position, 0u) << c.name;
      EXPECT_TRUE(got.header.RawData.empty()) << c.name;
    }
  }
}

TEST(HeaderTest, AFailedReadKeepsWhatCameBeforeTheFailure) {
  const Bytes good = Header(3, 1, {{1, ToBytes("kept")}});
  // The first part has no end field, so the added field continues the same header. The false
  // selects two-byte lengths, which version 3.1 needs; with four-byte ones the reader would take
  // the length apart wrongly.
  const Bytes file = Cat({good, Fields(false, {{13, {9}}})});
  Read got = ReadHeader(file);
  ASSERT_FALSE(got.status);
  // Fields are stored as they are read, and a later failure does not undo them. A caller has to
  // look at the status before relying on the header.
  EXPECT_EQ(got.header.FileHeaders->Comment, ToBytes("kept"));
  EXPECT_EQ(got.header.RawData, file) << "the unknown field was read before it was refused";
}

TEST(HeaderTest, Renders) {
  // The signatures print in file order: the bytes 03 D9 A2 9A appear as 03d9a29a, not as the
  // little-endian number they form.
  EXPECT_EQ(DefaultKDBX3Sig.String(), "Base: 03d9a29a, Secondary: 67fb4bb5, Format Version: 3.1");
  EXPECT_EQ(DefaultKDBX4Sig.String(), "Base: 03d9a29a, Secondary: 67fb4bb5, Format Version: 4.0");
  // A default header has neither signature nor fields, and printing it must work without touching
  // either.
  EXPECT_EQ(DBHeader{}.String(), "Signature: <nil>\nFileHeaders: <nil>");

  // Stream ID 26 is chosen because it prints as 1a, which shows that this number is in hexadecimal
  // while the compression flags and the rounds are decimal.
  Read got = ReadHeader(Header(4, 1, {{2, kAes}, {3, Le(1, 4)}, {7, {0xAB}}, {9, {}}, {10, Le(26, 4)},
                                       {11, VdDict({VdItem(0x05, "R", Le(3, 8))})}, {0, {}}}));
  ASSERT_TRUE(got.status);
  // Missing and empty byte fields look alike in this text: MasterSeed is absent and
  // StreamStartBytes is empty, and both print as nothing. Missing numbers print as 0, and a
  // missing salt as 64 zero digits, the width of 32 bytes. The text therefore cannot tell whether
  // a field was present.
  EXPECT_EQ(got.header.String(),
            "Signature: Base: 03d9a29a, Secondary: 67fb4bb5, Format Version: 4.1\n"
            "FileHeaders: (1) Comment: \n"
            "(2) CipherID: 31c1f2e6bf714350be5805216afc5aff\n"
            "(3) CompressionFlags: 1\n"
            "(4) MasterSeed: \n"
            "(5) TransformSeed: \n"
            "(6) TransformRounds: 0\n"
            "(7) EncryptionIV: ab\n"
            "(8) ProtectedStreamKey: \n"
            "(9) StreamStartBytes: \n"
            "(10) InnerRandomStreamID: 1a\n"
            "(11) KdfParameters: \n"
            "  (1) UUID: \n  (2) Rounds: 3\n  (3) Salt: " + std::string(64, '0') +
            "\n  (4) Parallelism: 0\n  (5) Memory: 0\n  (6) Iterations: 0\n  (7) Version: 0\n"
            "  (8) SecretKey: \n  (9) AssocData: \n"
            "(12) PublicCustomData: \n<nil>\n");
}

TEST(HeaderTest, NewHeaderHasFormat31DefaultsAndFreshSeeds) {
  // Two headers are made so that the random fields of one can be compared with those of the other.
  const DBHeader a = NewHeader(), b = NewHeader();
  EXPECT_EQ(a.Signature->String(), DefaultKDBX3Sig.String());
  EXPECT_FALSE(a.IsKdbx4());
  EXPECT_TRUE(a.RawData.empty());
  const FileHeaders& f = *a.FileHeaders;
  EXPECT_EQ(f.CipherID, kAes);
  EXPECT_EQ(f.CompressionFlags, 1u);
  EXPECT_EQ(f.TransformRounds, 6000u);
  EXPECT_EQ(f.InnerRandomStreamID, 2u);
  EXPECT_FALSE(f.Comment);
  EXPECT_FALSE(f.KdfParameters);
  EXPECT_FALSE(f.PublicCustomData);
  // Pointers to members let one loop check size and freshness of each random field, and the same
  // pointer picks the matching field of the second header.
  const std::pair<const OptBytes FileHeaders::*, std::size_t> seeds[] = {
      {&FileHeaders::MasterSeed, 32}, {&FileHeaders::TransformSeed, 32}, {&FileHeaders::EncryptionIV, 16},
      {&FileHeaders::ProtectedStreamKey, 32}, {&FileHeaders::StreamStartBytes, 32}};
  for (const auto& [field, size] : seeds) {
    ASSERT_TRUE(f.*field);
    EXPECT_EQ((f.*field)->size(), size);
    // Equal values can practically come only from a constant or a reused draw: even for the
    // 16-byte field, chance equality is about 1 in 2^128.
    EXPECT_NE(f.*field, b.FileHeaders.value().*field) << "two new headers share a random field";
  }
  // Both seeds have 32 bytes, so reusing one draw would go unnoticed by the size checks and by the
  // comparison between headers.
  EXPECT_NE(f.MasterSeed, f.TransformSeed) << "one random draw served two fields";

  // A new header has no raw bytes: its hash is that of nothing, its HMAC zero.
  const DBHashes h = NewHashes(a);
  EXPECT_EQ(Hex(h.Sha256), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // NewHashes is given the header alone. Without a key there is no HMAC to compute, so the field
  // keeps its 32 zero bytes.
  EXPECT_EQ(Hex(h.Hmac), std::string(64, '0'));
}

}  // namespace
}  // namespace kdbx
