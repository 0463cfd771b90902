// The outer header of a KDBX file: signature, header fields and the exact bytes they came from.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/errors.h"
#include "kdbx/variant_dictionary.h"

namespace kdbx {

using base::ByteView, base::Bytes, base::OptBytes, base::Status;

class ByteReader;

struct Signature {
  std::array<uint8_t, 4> BaseSignature{};
  std::array<uint8_t, 4> SecondarySignature{};
  uint16_t MinorVersion = 0;
  uint16_t MajorVersion = 0;

  std::string String() const;
};

extern const std::array<uint8_t, 4> BaseSignature;       // 03 D9 A2 9A
extern const std::array<uint8_t, 4> SecondarySignature;  // 67 FB 4B B5
extern const Signature DefaultKDBX3Sig;                  // version 3.1
extern const Signature DefaultKDBX4Sig;                  // version 4.0
extern const Signature DefaultSig;                       // DefaultKDBX3Sig

// Byte strings stay absent until their field is read: absent and empty mean different things.
struct FileHeaders {
  OptBytes Comment;                        // 1
  OptBytes CipherID;                       // 2
  uint32_t CompressionFlags = 0;           // 3; 1 means gzip
  OptBytes MasterSeed;                     // 4
  OptBytes TransformSeed;                  // 5
  uint64_t TransformRounds = 0;            // 6
  OptBytes EncryptionIV;                   // 7
  OptBytes ProtectedStreamKey;             // 8
  OptBytes StreamStartBytes;               // 9
  uint32_t InnerRandomStreamID = 0;        // 10
  std::optional<kdbx::KdfParameters> KdfParameters;       // 11
  std::optional<VariantDictionary> PublicCustomData;      // 12

  // Stores one field. ID 0 gives ErrEndOfHeaders, IDs above 12 ErrUnknownHeaderID; an integer
  // field shorter than its type is a Format error; fields 11 and 12 pass on the dictionary's error.
  Status readFileHeader(uint8_t id, ByteView data);
  std::string String() const;
};

struct DBHeader {
  Bytes RawData;  // the signature and every field up to and including the end field's data
  std::optional<kdbx::Signature> Signature;
  std::optional<kdbx::FileHeaders> FileHeaders;

  // Reads the signature and fields (4-byte lengths for major version 4, 2-byte otherwise) up to
  // the end field and leaves r just after it. First bytes other than the KDBX signatures are
  // refused before anything is read (ErrKeePass1Database for KeePass 1's, else
  // ErrNotKeePassDatabase); any version is read on. Every length is checked against what r still holds
  // before anything is taken. On failure RawData and FileHeaders keep what was read before it.
  Status readFrom(ByteReader& r);
  bool IsKdbx4() const;
  std::string String() const;
};

// Format-3.1 defaults: AES, gzip, fresh random seeds, 6000 rounds, Salsa20.
kdbx::FileHeaders NewKDBX3FileHeaders();
DBHeader NewKDBX3Header();
inline DBHeader NewHeader() { return NewKDBX3Header(); }

}  // namespace kdbx
