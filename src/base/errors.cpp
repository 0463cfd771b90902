// Messages of the library's error values.
#include "base/errors.h"

#include <string.h>

#include "base/text.h"
#include <ostream>

namespace base {

Error Error::Wrap(std::string_view prefix, std::string_view suffix) const {
  return Error(kind_, std::string(prefix) + message_ + std::string(suffix));
}

void PrintTo(const Error& e, std::ostream* os) {
  *os << "Error(kind " << static_cast<int>(e.kind_) << ", \"" << e.message_ << "\")";
}

bool Error::IsWrongKey() const {
  return kind_ == ErrorKind::InvalidHMACKey || kind_ == ErrorKind::DatabaseIntegrityFailed;
}

bool Error::IsCorrupt() const {
  switch (kind_) {
    case ErrorKind::EndOfHeaders:
    case ErrorKind::UnknownHeaderID:
    case ErrorKind::UnknownParameterID:
    case ErrorKind::HeaderSHA256MisMatching:
    case ErrorKind::HMACVerificationFailed:
    case ErrorKind::UnsupportedEncrypterType:
    case ErrorKind::UnknownInnerHeaderID:
    case ErrorKind::UnsupportedStreamType:
    case ErrorKind::InvalidUUIDLength:
    case ErrorKind::NotKeePassDatabase:
    case ErrorKind::KeePass1Database:
    case ErrorKind::EndOfInput:
    case ErrorKind::UnexpectedEOF:
    case ErrorKind::Cipher:
    case ErrorKind::Kdf:
    case ErrorKind::Gzip:
    case ErrorKind::Xml:
    case ErrorKind::Base64:
    case ErrorKind::Number:
    case ErrorKind::Format:
      return true;
    default:
      return false;
  }
}

Error ErrRequiredAttributeMissing(std::string_view attribute) {
  return {ErrorKind::RequiredAttributeMissing,
          "quarnel: operation can not be performed if database does not have " + std::string(attribute)};
}
Error ErrEndOfHeaders() { return {ErrorKind::EndOfHeaders, "quarnel: header id was 0, end of headers"}; }
Error ErrUnknownHeaderID(int id) {
  return {ErrorKind::UnknownHeaderID, "quarnel: unknown header ID of " + std::to_string(id)};
}
Error ErrUnknownParameterID(std::string_view name) {
  return {ErrorKind::UnknownParameterID, "quarnel: unknown kdf parameter '" + std::string(name) + "'"};
}
Error ErrHeaderSHA256MisMatching() { return {ErrorKind::HeaderSHA256MisMatching, "Sha256 of header mismatching"}; }
Error ErrInvalidHMACKey() {
  return {ErrorKind::InvalidHMACKey, "Wrong password? HMAC-SHA256 of header mismatching"};
}
Error ErrHMACVerificationFailed() { return {ErrorKind::HMACVerificationFailed, "failed to verify HMAC"}; }
Error ErrHMACVerificationFailedForBlock(uint64_t block) {
  return ErrHMACVerificationFailed().Wrap("", " for block " + std::to_string(block));
}
Error ErrUnsupportedEncrypterType() { return {ErrorKind::UnsupportedEncrypterType, "Type of encrypter unsupported"}; }
Error ErrDatabaseIntegrityFailed() {
  return {ErrorKind::DatabaseIntegrityFailed, "Wrong password? Database integrity check failed"};
}
Error ErrUnknownInnerHeaderID(uint8_t id) {
  return {ErrorKind::UnknownInnerHeaderID, "quarnel: unknown inner header ID of " + std::to_string(id)};
}
Error ErrUnsupportedStreamType() { return {ErrorKind::UnsupportedStreamType, "Type of stream manager unsupported"}; }
Error ErrInvalidDatabaseOrCredentials() {
  return {ErrorKind::InvalidDatabaseOrCredentials,
          "Cannot read database: Either credentials are invalid or the database file is corrupted"};
}
Error ErrInvalidUUIDLength() { return {ErrorKind::InvalidUUIDLength, "quarnel: length of decoded UUID was not 16"}; }
Error ErrYearOutsideOfRange() {
  return {ErrorKind::YearOutsideOfRange, "Wrappers.Time.MarshalText: year outside of range [0,9999]"};
}
Error ErrNotKeePassDatabase() { return {ErrorKind::NotKeePassDatabase, "quarnel: not a KeePass database"}; }
Error ErrKeePass1Database() {
  return {ErrorKind::KeePass1Database,
          "quarnel: KeePass 1 databases (.kdb) are not supported; they can be imported into KeePassXC"};
}
Error ErrEOF() { return {ErrorKind::EndOfInput, "EOF"}; }
Error ErrUnexpectedEOF() { return {ErrorKind::UnexpectedEOF, "unexpected EOF"}; }

Error ErrSystem(int errnum, std::string_view op, std::string_view path) {
  char buf[256];
  std::string reason = strerror_r(errnum, buf, sizeof buf);
  if (op.empty()) return {ErrorKind::System, reason};
  return {ErrorKind::System, std::string(op) + " " + Printable(path) + ": " + reason};
}

}  // namespace base
