// The decode pipeline: from the bytes of a database file and its credentials to the document.
#pragma once

#include <functional>

#include "base/bytes.h"
#include "base/errors.h"

namespace kdbx {

using base::ByteView, base::Result, base::SecureBytes, base::Status;

struct Database;
struct DBHeader;

// Gives the transformed key for the outer header just read: derived from credentials, or one kept
// from an earlier decode under the same key-derivation settings. An error ends the decode.
using TransformedKeySource = std::function<Result<SecureBytes>(const DBHeader& header)>;

class Decoder {
 public:
  // source must outlive the decoder; it is read once, front to back.
  explicit Decoder(ByteView source) : r_(source) {}

  // Fills db from the source, deriving the transformed key from db.Credentials. On failure the
  // fields replaced so far keep their new values and the caller drops the database. Protected
  // values are left in their stored form.
  Status Decode(Database& db);
  // The same with the transformed key from transformedKeyOf, which may skip the key derivation.
  // The file's own proof decides whether the key fits (format 4: the header HMAC; otherwise the
  // stream start bytes): one that does not fails with an error whose IsWrongKey() holds. An empty
  // source stands for absent credentials. Memory that cannot be had fails the decode as well.
  Status Decode(Database& db, const TransformedKeySource& transformedKeyOf);

 private:
  Status DecodeSteps(Database& db, const TransformedKeySource& transformedKeyOf);
  ByteView r_;
};

}  // namespace kdbx
