// The decode pipeline: from the bytes of a database file and its credentials to the document.
#pragma once

#include "base/bytes.h"
#include "base/errors.h"

namespace kdbx {

using namespace base;

struct Database;

class Decoder {
 public:
  // source must outlive the decoder; it is read once, front to back.
  explicit Decoder(ByteView source) : r_(source) {}

  // Fills db from the source. On failure the fields replaced so far keep their new values and the
  // caller drops the database. Protected values are left in their stored form.
  Status Decode(Database& db);

 private:
  ByteView r_;
};

}  // namespace kdbx
