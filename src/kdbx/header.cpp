// Reading, defaults and text renderings of the outer header.
#include "kdbx/header.h"

#include <algorithm>
#include <cstdio>

#include "kdbx/crypto.h"
#include "kdbx/crypto/digest.h"
#include "kdbx/crypto/random.h"
#include "kdbx/reader.h"

namespace kdbx {

using base::ErrEndOfHeaders, base::ErrKeePass1Database, base::ErrNotKeePassDatabase,
      base::ErrUnknownHeaderID, base::ErrorKind, base::Fail, base::Hex, base::LoadU16, base::LoadU32,
      base::LoadU64;

const std::array<uint8_t, 4> BaseSignature = {0x03, 0xD9, 0xA2, 0x9A};
const std::array<uint8_t, 4> SecondarySignature = {0x67, 0xFB, 0x4B, 0xB5};
// The initialisers run in the order of the struct, minor version before major, so 1, 3 means
// version 3.1.
const Signature DefaultKDBX3Sig = {BaseSignature, SecondarySignature, 1, 3};
const Signature DefaultKDBX4Sig = {BaseSignature, SecondarySignature, 0, 4};
const Signature DefaultSig = DefaultKDBX3Sig;

namespace {

// The first four bytes equal BaseSignature and only the fifth tells the formats apart, 0x65 here
// against 0x67, so a match on the base signature alone proves nothing.
const std::array<uint8_t, 8> kKeePass1Signature = {0x03, 0xD9, 0xA2, 0x9A, 0x65, 0xFB, 0x4B, 0xB5};

// Refuses a source whose first bytes (as many of the eight as it has) are not the two KDBX
// signatures: no writer of KDBX files makes others, and reading on would end in an unrelated error.
Status CheckSignatures(ByteView source) {
  // This test needs all eight bytes. A shorter source goes on to the prefix comparison below,
  // where five bytes ending in 0x65 give ErrNotKeePassDatabase.
  if (source.size() >= kKeePass1Signature.size() &&
      std::equal(kKeePass1Signature.begin(), kKeePass1Signature.end(), source.begin())) {
    return Fail(ErrKeePass1Database());
  }
  std::array<uint8_t, 8> kdbx;
  std::copy(BaseSignature.begin(), BaseSignature.end(), kdbx.begin());
  std::copy(SecondarySignature.begin(), SecondarySignature.end(), kdbx.begin() + 4);
  // An empty source gives n = 0 and passes, as does a cut but matching one. The 12-byte read in
  // readFrom then reports the missing input.
  const std::size_t n = std::min(source.size(), kdbx.size());
  if (!std::equal(kdbx.begin(), kdbx.begin() + n, source.begin())) return Fail(ErrNotKeePassDatabase());
  return {};
}

// Data longer than size is accepted and the surplus ignored. Both widths return as 64 bits, so a
// caller that asked for 4 bytes can narrow the value without loss.
Result<uint64_t> IntegerField(uint8_t id, ByteView data, std::size_t size) {
  if (data.size() < size) {
    return Fail(ErrorKind::Format, "quarnel: header field " + std::to_string(id) + " needs " + std::to_string(size) +
                                       " bytes, has " + std::to_string(data.size()));
  }
  return size == 8 ? LoadU64(data) : LoadU32(data);
}

Bytes RandomBytes(std::size_t n) {
  Bytes out(n);
  crypto::RandomBytes(out);
  return out;
}

// Sixteen digits and the terminator are the most a 64-bit value needs, so the buffer cannot cut
// it.
std::string HexOf(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string HexOf(const OptBytes& b) { return b ? Hex(*b) : std::string(); }

}  // namespace

// A field that occurs twice keeps its last value, because each case overwrites what was there.
Status FileHeaders::readFileHeader(uint8_t id, ByteView data) {
  auto bytes = [&data] { return OptBytes(Bytes(data.begin(), data.end())); };
  switch (id) {
    // The end marker travels as an error so that the loop in readFrom has a single exit; that loop
    // turns it back into success.
    case 0: return Fail(ErrEndOfHeaders());
    case 1: Comment = bytes(); return {};
    case 2: CipherID = bytes(); return {};
    case 3:
    case 10: {
      auto v = IntegerField(id, data, 4);
      if (!v) return Fail(v.error());
      (id == 3 ? CompressionFlags : InnerRandomStreamID) = static_cast<uint32_t>(*v);
      return {};
    }
    case 4: MasterSeed = bytes(); return {};
    case 5: TransformSeed = bytes(); return {};
    case 6: {
      auto v = IntegerField(id, data, 8);
      if (!v) return Fail(v.error());
      TransformRounds = *v;
      return {};
    }
    case 7: EncryptionIV = bytes(); return {};
    case 8: ProtectedStreamKey = bytes(); return {};
    case 9: StreamStartBytes = bytes(); return {};
    // The dictionary is created before it is parsed, so after a parse error the field is present
    // and may be incomplete.
    case 11: KdfParameters.emplace(); return KdfParameters->readKdfParameters(data);
    case 12: PublicCustomData.emplace(); return PublicCustomData->readVariantDictionary(data);
    default: return Fail(ErrUnknownHeaderID(id));
  }
}

Status DBHeader::readFrom(ByteReader& r) {
  // The reader may already have moved on, so RawData is cut from this position and not from the
  // start of the source.
  const std::size_t start = r.position();
  // RawData is set once on the way out, not after every field, so a header of many tiny fields
  // costs no quadratic copying; callers see the same bytes either way.
  auto record = [&] {
    ByteView taken = r.consumed().subspan(start);
    RawData.assign(taken.begin(), taken.end());
  };
  // Peeking consumes nothing, and this return skips record(), so a refused source leaves the
  // header's members as they were.
  if (auto ok = CheckSignatures(r.Peek()); !ok) return ok;
  auto sig = r.Read(12);
  if (!sig) {
    record();
    return Fail(sig.error());
  }
  kdbx::Signature s;
  std::copy_n(sig->begin(), 4, s.BaseSignature.begin());
  std::copy_n(sig->begin() + 4, 4, s.SecondarySignature.begin());
  s.MinorVersion = LoadU16(sig->subspan(8));
  s.MajorVersion = LoadU16(sig->subspan(10));
  Signature = s;
  FileHeaders.emplace();
  // This must follow the assignment of Signature, which IsKdbx4 looks at. A 16-byte field takes 1
  // + 4 + 16 = 21 bytes in version 4 and 19 otherwise; the wrong width would misplace every later
  // field.
  const bool wideLengths = IsKdbx4();
  for (;;) {
    // The lambda gathers all failures of one field in one result, so none can leave without
    // record().
    Status field = [&]() -> Status {
      auto id = r.U8();
      if (!id) return Fail(id.error());
      std::size_t length = 0;
      if (wideLengths) {
        auto n = r.U32();
        if (!n) return Fail(n.error());
        length = *n;
      } else {
        auto n = r.U16();
        if (!n) return Fail(n.error());
        length = *n;
      }
      auto data = r.Read(length);
      if (!data) return Fail(data.error());
      return FileHeaders->readFileHeader(*id, *data);
    }();
    if (!field) {
      record();
      // By now the end field's data has been consumed and recorded. The header hashes run over
      // exactly these bytes, so RawData must not stop short of it.
      return field.error().IsEndOfHeaders() ? Status{} : field;
    }
  }
}

// The minor version plays no part, and a header without a signature counts as not version 4.
bool DBHeader::IsKdbx4() const { return Signature && Signature->MajorVersion == 4; }

std::string Signature::String() const {
  return "Base: " + Hex(BaseSignature) + ", Secondary: " + Hex(SecondarySignature) +
         ", Format Version: " + std::to_string(MajorVersion) + "." + std::to_string(MinorVersion);
}

// Absent and empty byte strings look the same here. InnerRandomStreamID is printed in hexadecimal,
// so 10 shows as "a", while the other integers are decimal.
std::string FileHeaders::String() const {
  return "(1) Comment: " + HexOf(Comment) + "\n(2) CipherID: " + HexOf(CipherID) +
         "\n(3) CompressionFlags: " + std::to_string(CompressionFlags) + "\n(4) MasterSeed: " + HexOf(MasterSeed) +
         "\n(5) TransformSeed: " + HexOf(TransformSeed) + "\n(6) TransformRounds: " + std::to_string(TransformRounds) +
         "\n(7) EncryptionIV: " + HexOf(EncryptionIV) + "\n(8) ProtectedStreamKey: " + HexOf(ProtectedStreamKey) +
         "\n(9) StreamStartBytes: " + HexOf(StreamStartBytes) +
         "\n(10) InnerRandomStreamID: " + HexOf(InnerRandomStreamID) +
         "\n(11) KdfParameters: \n" + (KdfParameters ? KdfParameters->String() : "<nil>") +
         "\n(12) PublicCustomData: \n" + (PublicCustomData ? PublicCustomData->String() : "<nil>") + "\n";
}

std::string DBHeader::String() const {
  return "Signature: " + (Signature ? Signature->String() : "<nil>") +
         "\nFileHeaders: " + (FileHeaders ? FileHeaders->String() : "<nil>");
}

// Each call draws new random values, so two headers never share seeds by design. Comment and the
// two dictionaries stay absent.
kdbx::FileHeaders NewKDBX3FileHeaders() {
  kdbx::FileHeaders h;
  h.CipherID = CipherAES;
  h.CompressionFlags = 1;
  h.MasterSeed = RandomBytes(32);
  h.TransformSeed = RandomBytes(32);
  h.TransformRounds = 6000;
  h.EncryptionIV = RandomBytes(16);
  h.ProtectedStreamKey = RandomBytes(32);
  h.StreamStartBytes = RandomBytes(32);
  h.InnerRandomStreamID = 2;
  return h;
}

// RawData stays empty, since nothing has been read; GetSha256 on such a header hashes no bytes
// until RawData is filled.
DBHeader NewKDBX3Header() {
  DBHeader h;
  h.Signature = DefaultKDBX3Sig;
  h.FileHeaders = NewKDBX3FileHeaders();
  return h;
}

}  // namespace kdbx
