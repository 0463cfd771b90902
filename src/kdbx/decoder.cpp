// The decode pipeline, one step per call into the module that owns it.
#include "kdbx/decoder.h"

#include <algorithm>
#include <new>
#include <optional>

#include "base/heap_growth.h"
#include "kdbx/blocks.h"
#include "kdbx/content.h"
#include "kdbx/credentials.h"
#include "kdbx/crypto.h"
#include "kdbx/database.h"
#include "kdbx/entry.h"
#include "kdbx/gzip.h"
#include "kdbx/hashes.h"
#include "kdbx/header.h"
#include "kdbx/reader.h"

namespace kdbx {

using base::ConstantTimeEqual, base::SecurePages, base::ErrDatabaseIntegrityFailed, base::ErrInvalidHMACKey,
      base::ErrRequiredAttributeMissing, base::ErrorKind, base::Fail;

namespace {

ByteView FieldOrEmpty(const OptBytes& field) { return field ? ByteView(*field) : ByteView(); }

// The length of a block cipher's padding at the end of a format-4 plaintext, when it is one (n
// bytes of value n, 1 to 16). Inflation passes over it in any case; without it the gzip trailer,
// which tells the inflated size ahead of the inflation, is the last four bytes.
std::size_t PaddingLength(ByteView plain) {
  const std::size_t n = plain.empty() ? 0 : plain.back();
  if (n < 1 || n > 16 || n > plain.size()) return 0;
  return std::all_of(plain.end() - static_cast<std::ptrdiff_t>(n), plain.end(), [&](uint8_t b) { return b == n; }) ? n : 0;
}

// Decrypts and unframes the payload into Content->RawData.
Status decodeRawContent(Database& db, ByteView payload, ByteView transformedKey) {
  db.Content = std::make_unique<DBContent>();
  const FileHeaders& fh = *db.Header->FileHeaders;
  const bool kdbx4 = db.IsKdbx4();

  Bytes joined;
  ByteView ciphertext = payload;
  if (kdbx4) {
    auto blocks = decomposeContentBlocks4(payload, FieldOrEmpty(fh.MasterSeed), transformedKey);
    if (!blocks) return Fail(blocks.error());
    joined = std::move(*blocks);
    ciphertext = joined;
  }

  auto manager = db.GetEncrypterManager(transformedKey);
  if (!manager) return Fail(manager.error());
  if (auto ok = manager->CheckInput(ciphertext); !ok) return ok;
  SecureBytes plain = manager->Decrypt(ciphertext);
  // Not needed beside the plaintext while it inflates.
  Bytes().swap(joined);

  // The payload is the plaintext itself (4), or its hashed blocks joined where they stand (3.1).
  std::size_t from = 0;
  std::size_t size = plain.size();
  if (kdbx4 && fh.CipherID != CipherChaCha20) size -= PaddingLength(plain);
  if (!kdbx4) {
    // An absent field never matches; a plaintext shorter than the field cannot match either.
    if (!fh.StreamStartBytes || plain.size() < fh.StreamStartBytes->size() ||
        !ConstantTimeEqual(ByteView(plain).first(fh.StreamStartBytes->size()), *fh.StreamStartBytes)) {
      return Fail(ErrDatabaseIntegrityFailed());
    }
    from = fh.StreamStartBytes->size();
    auto joined = JoinBlocks31InPlace(std::span(plain).subspan(from));
    if (!joined) return Fail(joined.error());
    size = *joined;
  }

  if (fh.CompressionFlags == 1) {
    auto inflated = GunzipMembers(ByteView(plain).subspan(from, size));
    if (!inflated) return Fail(inflated.error());
    db.Content->RawData = std::move(*inflated);
  } else {
    db.Content->RawData = SecurePages(ByteView(plain).subspan(from, size));
  }
  return {};
}

}  // namespace

Status Decoder::Decode(Database& db) {
  if (!db.Credentials) return Decode(db, TransformedKeySource());
  KdfObserver* progress = db.Options ? db.Options->KdfProgress : nullptr;
  return Decode(db, [&credentials = *db.Credentials, progress](const DBHeader& header) {
    return credentials.buildTransformedKey(header, progress);
  });
}

Status Decoder::Decode(Database& db, const TransformedKeySource& transformedKeyOf) {
  // A file can ask for more memory than the process may take (a large document under a tight
  // limit): that ends the opening as any other fault of the file does, not the process.
  try {
    return DecodeSteps(db, transformedKeyOf);
  } catch (const std::bad_alloc&) {
    return Fail(ErrorKind::System, "out of memory while opening the database");
  }
}

Status Decoder::DecodeSteps(Database& db, const TransformedKeySource& transformedKeyOf) {
  ByteReader r(r_);

  // Outer header.
  db.Header = std::make_unique<DBHeader>();
  if (auto ok = db.Header->readFrom(r); !ok) return ok;
  const bool kdbx4 = db.IsKdbx4();

  // Without credentials, or a key given in their place, nothing more is read.
  if (!transformedKeyOf) return Fail(ErrRequiredAttributeMissing("Credentials"));

  // Stored header hashes. The SHA-256 needs no key, so it is checked before the key derivation:
  // a damaged header must not first cost a derivation whose parameters it may have damaged.
  const bool validate = !db.Options || db.Options->ValidateHashes;
  if (kdbx4) {
    db.Hashes = std::make_unique<DBHashes>();
    if (auto ok = db.Hashes->readFrom(r); !ok) return ok;
    if (validate) {
      if (auto ok = ValidateSha256(*db.Header, db.Hashes->Sha256); !ok) return ok;
    }
  }

  // Transformed key, derived or given; a wrong key is caught by the header HMAC (4) or the start bytes (3.1).
  auto transformedKey = transformedKeyOf(*db.Header);
  if (!transformedKey) return Fail(transformedKey.error());
  if (kdbx4 && validate) {
    SecureBytes hmacKey = buildHmacKey(*db.Header, *transformedKey);
    if (!ValidateHmacSha256(*db.Header, hmacKey, db.Hashes->Hmac)) return Fail(ErrInvalidHMACKey());
  }

  // Payload: everything after the header (and, for format 4, its hashes).
  if (auto ok = decodeRawContent(db, r.Rest(), *transformedKey); !ok) return ok;

  // Inner header (format 4), then the document.
  ByteReader content(db.Content->RawData);
  if (kdbx4) {
    db.Content->InnerHeader.emplace();
    if (auto ok = db.Content->InnerHeader->readFrom(content); !ok) return ok;
  }
  std::optional<HistoryPassedOver> history;
  if (db.Options && db.Options->PassOverHistory) history.emplace();
  if (!db.Options || !db.Options->ReleasePayload) return ReadDocument(*db.Content, content.Rest());
  SecurePages& payload = db.Content->RawData;
  const ByteView xml = content.Rest();
  const auto at = static_cast<std::size_t>(xml.data() - payload.data());
  // The records grow as the payload is given back: the heap's new pages come in a batch at a time.
  auto status = ReadDocument(*db.Content, xml, [&payload, at](std::size_t n) {
    payload.ReleaseBelow(at + n);
    base::PrefaultHeapGrowth();
  });
  payload = SecurePages();
  return status;
}

}  // namespace kdbx
