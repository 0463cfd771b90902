// Reading and rendering of variant dictionaries and KDF parameters.
#include "kdbx/variant_dictionary.h"

#include <cstdio>

#include "kdbx/reader.h"

namespace kdbx {

using base::AsText, base::ErrUnknownParameterID, base::ErrorKind, base::Fail, base::Hex, base::LoadU32,
      base::LoadU64;

const Bytes KdfArgon2 = {0xEF, 0x63, 0x6D, 0xDF, 0x8C, 0x29, 0x44, 0x4B,
                         0x91, 0xF7, 0xA9, 0xA4, 0x03, 0xE3, 0x0A, 0x0C};
const Bytes KdfArgon2id = {0x9E, 0x29, 0x8B, 0x19, 0x56, 0xDB, 0x47, 0x73,
                           0xB2, 0x3D, 0xFC, 0x3E, 0xC6, 0xF0, 0xA1, 0xE6};

namespace {

// A signed length from the file, refused when negative before anything is read for it.
Result<ByteView> ReadCounted(ByteReader& r, int32_t& length, const char* what) {
  auto n = r.I32();
  if (!n) return Fail(n.error());
  length = *n;
  if (length < 0) {
    return Fail(ErrorKind::Format,
                std::string("quarnel: variant dictionary item has a negative ") + what + " length of " + std::to_string(length));
  }
  return r.Read(static_cast<std::size_t>(length));
}

Status TooShort(std::string_view name, std::size_t have, std::size_t need) {
  return Fail(ErrorKind::Format, "quarnel: kdf parameter '" + std::string(name) + "' needs " + std::to_string(need) +
                                     " bytes, has " + std::to_string(have));
}

std::string HexOf(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace

Status VariantDictionary::readVariantDictionary(ByteView data) {
  ByteReader r(data);
  auto version = r.U16();
  if (!version) return Fail(version.error());
  Version = *version;
  Items.clear();
  for (;;) {
    auto type = r.U8();
    if (!type) return Fail(type.error());
    if (*type == 0) return {};
    VariantDictionaryItem item;
    item.Type = *type;
    auto name = ReadCounted(r, item.NameLength, "name");
    if (!name) return Fail(name.error());
    item.Name.assign(name->begin(), name->end());
    auto value = ReadCounted(r, item.ValueLength, "value");
    if (!value) return Fail(value.error());
    item.Value.assign(value->begin(), value->end());
    Items.push_back(std::move(item));
  }
}

const VariantDictionaryItem* VariantDictionary::Get(std::string_view name) const {
  for (const auto& item : Items) {
    if (AsText(item.Name) == name) return &item;
  }
  return nullptr;
}

std::string VariantDictionaryItem::String() const {
  return "Type: " + HexOf(Type) + ", NameLength: " + std::to_string(NameLength) + ", Name: " + std::string(AsText(Name)) +
         ", ValueLength: " + std::to_string(ValueLength) + ", Value: " + Hex(Value) + "\n";
}

std::string VariantDictionary::String() const {
  std::string out;
  for (const auto& item : Items) out += item.String();
  return out;
}

Status KdfParameters::readKdfParameters(ByteView data) {
  VariantDictionary dict;
  if (auto ok = dict.readVariantDictionary(data); !ok) return ok;
  RawData = std::move(dict);
  for (const auto& item : RawData->Items) {
    const std::string_view name = AsText(item.Name);
    const ByteView value = item.Value;
    auto u64 = [&](uint64_t& field) -> Status {
      if (value.size() < 8) return TooShort(name, value.size(), 8);
      field = LoadU64(value);
      return {};
    };
    auto u32 = [&](uint32_t& field) -> Status {
      if (value.size() < 4) return TooShort(name, value.size(), 4);
      field = LoadU32(value);
      return {};
    };
    Status ok;
    if (name == "$UUID") UUID = Bytes(value.begin(), value.end());
    else if (name == "R") ok = u64(Rounds);
    else if (name == "M") ok = u64(Memory);
    else if (name == "I") ok = u64(Iterations);
    else if (name == "P") ok = u32(Parallelism);
    else if (name == "V") ok = u32(Version);
    else if (name == "S") Salt.assign(value.begin(), value.end());
    else if (name == "K") SecretKey.assign(value.begin(), value.end());
    else if (name == "A") AssocData.assign(value.begin(), value.end());
    else return Fail(ErrUnknownParameterID(name));
    if (!ok) return ok;
  }
  return {};
}

std::string KdfParameters::String() const {
  return "  (1) UUID: " + (UUID ? Hex(*UUID) : std::string()) + "\n  (2) Rounds: " + std::to_string(Rounds) +
         "\n  (3) Salt: " + Hex(Salt) + "\n  (4) Parallelism: " + std::to_string(Parallelism) +
         "\n  (5) Memory: " + std::to_string(Memory) + "\n  (6) Iterations: " + std::to_string(Iterations) +
         "\n  (7) Version: " + std::to_string(Version) + "\n  (8) SecretKey: " + Hex(SecretKey) +
         "\n  (9) AssocData: " + Hex(AssocData);
}

}  // namespace kdbx
