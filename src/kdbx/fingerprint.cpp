// The fingerprint of a transformed key: the KDF-determining header bytes, framed and hashed.
#include "kdbx/fingerprint.h"

#include "base/bytes.h"
#include "kdbx/crypto/digest.h"
#include "kdbx/header.h"

namespace kdbx {

using base::AsBytes, base::StoreU32, base::StoreU64, base::ToBytes;

namespace {

// Every part is framed by a presence byte and its length, so that no two different headers give
// the same byte string to hash.
void AppendPart(Bytes& out, const OptBytes& part) {
  out.push_back(part ? 1 : 0);
  if (!part) return;
  uint8_t length[8];
  StoreU64(length, part->size());
  out.insert(out.end(), length, length + 8);
  out.insert(out.end(), part->begin(), part->end());
}

Bytes Le64(uint64_t v) {
  Bytes b(8);
  StoreU64(b.data(), v);
  return b;
}

// The dictionary in its file layout, up to and including the terminator: the bytes it was read
// from, less anything after the terminator (which the reader never looks at).
Bytes DictionaryBytes(const VariantDictionary& dict) {
  Bytes out = {static_cast<uint8_t>(dict.Version), static_cast<uint8_t>(dict.Version >> 8)};
  for (const VariantDictionaryItem& item : dict.Items) {
    uint8_t length[4];
    out.push_back(item.Type);
    StoreU32(length, static_cast<uint32_t>(item.Name.size()));
    out.insert(out.end(), length, length + 4);
    out.insert(out.end(), item.Name.begin(), item.Name.end());
    StoreU32(length, static_cast<uint32_t>(item.Value.size()));
    out.insert(out.end(), length, length + 4);
    out.insert(out.end(), item.Value.begin(), item.Value.end());
  }
  out.push_back(0);
  return out;
}

}  // namespace

KeyFingerprint TransformedKeyFingerprint(const DBHeader& header, std::string_view keyInputs) {
  Bytes framed = ToBytes("tarnwick transformed key 1");
  const kdbx::Signature sig = header.Signature.value_or(kdbx::Signature{});
  AppendPart(framed, Bytes{static_cast<uint8_t>(sig.MinorVersion), static_cast<uint8_t>(sig.MinorVersion >> 8),
                           static_cast<uint8_t>(sig.MajorVersion), static_cast<uint8_t>(sig.MajorVersion >> 8)});
  static const kdbx::FileHeaders kNoFields;
  const kdbx::FileHeaders& fields = header.FileHeaders ? *header.FileHeaders : kNoFields;
  if (header.IsKdbx4()) {
    const bool has_dict = fields.KdfParameters && fields.KdfParameters->RawData;
    AppendPart(framed, has_dict ? OptBytes(DictionaryBytes(*fields.KdfParameters->RawData)) : std::nullopt);
  } else {
    AppendPart(framed, fields.TransformSeed);
    AppendPart(framed, Le64(fields.TransformRounds));
  }
  std::array<uint8_t, 32> inputs;
  crypto::Sha256({AsBytes(keyInputs)}, inputs);
  AppendPart(framed, Bytes(inputs.begin(), inputs.end()));

  KeyFingerprint out;
  crypto::Sha256({framed}, out);
  return out;
}

}  // namespace kdbx
