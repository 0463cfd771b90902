// The transformed key's fingerprint changes with every header byte the key derivation reads, and
// with nothing else.
#include "kdbx/fingerprint.h"

#include <gtest/gtest.h>

#include <functional>

#include "kdbx/header.h"

namespace kdbx {

using base::ToBytes;

namespace {

VariantDictionaryItem Item(uint8_t type, std::string_view name, Bytes value) {
  VariantDictionaryItem item;
  item.Type = type;
  item.Name = ToBytes(name);
  item.NameLength = static_cast<int32_t>(item.Name.size());
  item.Value = std::move(value);
  item.ValueLength = static_cast<int32_t>(item.Value.size());
  return item;
}

DBHeader Header4() {
  DBHeader h;
  h.Signature = DefaultKDBX4Sig;
  h.FileHeaders.emplace();
  h.FileHeaders->MasterSeed = Bytes(32, 1);
  h.FileHeaders->EncryptionIV = Bytes(12, 2);
  VariantDictionary dict;
  dict.Version = 0x100;
  dict.Items = {Item(0x42, "$UUID", KdfArgon2), Item(0x42, "S", Bytes(32, 3)), Item(0x04, "P", {2, 0, 0, 0}),
                Item(0x05, "M", {0, 0, 0, 4, 0, 0, 0, 0}), Item(0x05, "I", {10, 0, 0, 0, 0, 0, 0, 0}),
                Item(0x04, "V", {0x13, 0, 0, 0})};
  h.FileHeaders->KdfParameters.emplace();
  h.FileHeaders->KdfParameters->RawData = dict;
  return h;
}

DBHeader Header31() {
  DBHeader h;
  h.Signature = DefaultKDBX3Sig;
  h.FileHeaders = NewKDBX3FileHeaders();
  h.FileHeaders->TransformSeed = Bytes(32, 4);
  return h;
}

using Change = std::function<void(DBHeader&)>;
Bytes& Value(DBHeader& h, size_t item) { return h.FileHeaders->KdfParameters->RawData->Items[item].Value; }

TEST(FingerprintTest, FollowsExactlyTheKeyDerivationsInputs) {
  struct Case {
    const char* name;
    DBHeader (*base)();
    Change change;
    bool differs;
  } cases[] = {
      {"format 4: salt", Header4, [](DBHeader& h) { Value(h, 1)[31] ^= 1; }, true},
      {"format 4: memory", Header4, [](DBHeader& h) { Value(h, 3)[3] = 8; }, true},
      {"format 4: passes", Header4, [](DBHeader& h) { Value(h, 4)[0] = 11; }, true},
      {"format 4: lanes", Header4, [](DBHeader& h) { Value(h, 2)[0] = 1; }, true},
      {"format 4: KDF identifier", Header4, [](DBHeader& h) { Value(h, 0) = KdfArgon2id; }, true},
      {"format 4: item type", Header4, [](DBHeader& h) { h.FileHeaders->KdfParameters->RawData->Items[2].Type = 5; },
       true},
      {"format 4: an item more", Header4,
       [](DBHeader& h) { h.FileHeaders->KdfParameters->RawData->Items.push_back(Item(0x42, "K", {})); }, true},
      {"format 4: dictionary version", Header4, [](DBHeader& h) { h.FileHeaders->KdfParameters->RawData->Version = 0x101; },
       true},
      {"format 4: minor version", Header4, [](DBHeader& h) { h.Signature->MinorVersion = 1; }, true},
      {"format 4: no KDF parameters", Header4, [](DBHeader& h) { h.FileHeaders->KdfParameters.reset(); }, true},
      {"format 4: master seed", Header4, [](DBHeader& h) { (*h.FileHeaders->MasterSeed)[0] ^= 1; }, false},
      {"format 4: IV", Header4, [](DBHeader& h) { (*h.FileHeaders->EncryptionIV)[0] ^= 1; }, false},
      {"format 4: comment", Header4, [](DBHeader& h) { h.FileHeaders->Comment = ToBytes("x"); }, false},
      {"format 4: the raw header", Header4, [](DBHeader& h) { h.RawData = ToBytes("other"); }, false},
      {"format 4: 3.1 transform fields", Header4,
       [](DBHeader& h) {
         h.FileHeaders->TransformSeed = Bytes(32, 9);
         h.FileHeaders->TransformRounds = 7;
       },
       false},
      {"format 3.1: transform seed", Header31, [](DBHeader& h) { (*h.FileHeaders->TransformSeed)[0] ^= 1; }, true},
      {"format 3.1: seed absent", Header31, [](DBHeader& h) { h.FileHeaders->TransformSeed.reset(); }, true},
      {"format 3.1: transform rounds", Header31, [](DBHeader& h) { h.FileHeaders->TransformRounds = 6001; }, true},
      {"format 3.1: major version 4", Header31, [](DBHeader& h) { h.Signature->MajorVersion = 4; }, true},
      {"format 3.1: master seed", Header31, [](DBHeader& h) { (*h.FileHeaders->MasterSeed)[0] ^= 1; }, false},
      {"format 3.1: stream start bytes", Header31, [](DBHeader& h) { (*h.FileHeaders->StreamStartBytes)[0] ^= 1; },
       false},
      {"format 3.1: KDF parameters", Header31, [](DBHeader& h) { h.FileHeaders->KdfParameters = Header4().FileHeaders->KdfParameters; },
       false},
  };
  for (const auto& c : cases) {
    DBHeader changed = c.base();
    c.change(changed);
    EXPECT_EQ(TransformedKeyFingerprint(changed, "") != TransformedKeyFingerprint(c.base(), ""), c.differs) << c.name;
  }
}

TEST(FingerprintTest, FollowsThePublicKeyInputs) {
  const DBHeader h = Header4();
  EXPECT_EQ(TransformedKeyFingerprint(h, ""), TransformedKeyFingerprint(Header4(), ""));
  EXPECT_NE(TransformedKeyFingerprint(h, ""), TransformedKeyFingerprint(h, "/home/me/key.keyx"));
  EXPECT_NE(TransformedKeyFingerprint(h, "/a.keyx"), TransformedKeyFingerprint(h, "/b.keyx"));
  // A header with nothing read still has a fingerprint, apart from a format-4 one.
  EXPECT_NE(TransformedKeyFingerprint(DBHeader{}, ""), TransformedKeyFingerprint(h, ""));
}

}  // namespace
}  // namespace kdbx
