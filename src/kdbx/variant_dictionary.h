// The variant dictionary of format 4 (named, typed values) and the KDF parameters read from one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/errors.h"

namespace kdbx {

using base::ByteView, base::Bytes, base::OptBytes, base::Status;

struct VariantDictionaryItem {
  uint8_t Type = 0;  // as stored, never interpreted
  int32_t NameLength = 0;
  Bytes Name;
  int32_t ValueLength = 0;
  Bytes Value;

  std::string String() const;
};

struct VariantDictionary {
  uint16_t Version = 0;  // as stored, never interpreted
  std::vector<VariantDictionaryItem> Items;

  // Reads the version, then items up to a type byte of 0; bytes after it are ignored. Data that
  // ends early gives "EOF" or "unexpected EOF", a negative length a Format error.
  Status readVariantDictionary(ByteView data);
  // The first item whose name equals name byte for byte, or nullptr.
  const VariantDictionaryItem* Get(std::string_view name) const;
  std::string String() const;
};

// Identifiers of the key-derivation functions that run Argon2; every other one runs AES-KDF.
extern const Bytes KdfArgon2;    // Argon2d
extern const Bytes KdfArgon2id;  // Argon2id

struct KdfParameters {
  std::optional<VariantDictionary> RawData;
  OptBytes UUID;
  uint64_t Rounds = 0;
  // The whole "S" value: the AES key of AES-KDF or the Argon2 salt. 32 zero bytes until read.
  Bytes Salt = Bytes(32, 0);
  uint32_t Parallelism = 0;
  uint64_t Memory = 0;
  uint64_t Iterations = 0;
  uint32_t Version = 0;
  Bytes SecretKey;
  Bytes AssocData;

  // Reads the dictionary and takes each parameter from the item of its name; an unknown name gives
  // ErrUnknownParameterID, an integer value shorter than its type a Format error. Parameters read
  // before a failure stay set.
  Status readKdfParameters(ByteView data);
  std::string String() const;
};

}  // namespace kdbx
