// The library's error values: a kind that callers can test for, and the exact message users read.
#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>

namespace base {

enum class ErrorKind {
  // The library's own error values, one per message of its error table.
  RequiredAttributeMissing,
  EndOfHeaders,
  UnknownHeaderID,
  UnknownParameterID,
  HeaderSHA256MisMatching,
  InvalidHMACKey,
  HMACVerificationFailed,
  UnsupportedEncrypterType,
  DatabaseIntegrityFailed,
  UnknownInnerHeaderID,
  UnsupportedStreamType,
  InvalidDatabaseOrCredentials,
  InvalidUUIDLength,
  YearOutsideOfRange,
  NotKeePassDatabase,  // the first bytes are no KDBX signature
  KeePass1Database,    // the first bytes are KeePass 1's signature
  // Errors of the platform and of malformed input.
  EndOfInput,     // "EOF": the source ended before the first byte of an item
  UnexpectedEOF,  // "unexpected EOF": the source ended inside an item
  Cipher,         // key, nonce or IV sizes, data lengths, cipher library failures
  Kdf,            // key-derivation parameters that cannot run
  Gzip,
  Xml,
  Base64,
  Number,         // the number parser
  Format,         // lengths and values that the file format does not allow
  System,         // the operating system's errors
  Other,          // front-end errors such as "Invalid Path"
};

// Callers ask an error what it is through its predicates; the kind itself stays inside, so that
// the groups the predicates draw can change without touching a caller.
class Error {
 public:
  Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  const std::string& message() const { return message_; }
  // The key made from the credentials does not fit the file: its header HMAC or, in format 3.1,
  // its stream start bytes disagree.
  bool IsWrongKey() const;
  // The file's bytes are not a database that this library can read: truncated, malformed or
  // asking for what it does not support.
  bool IsCorrupt() const;
  // The operating system refused something (opening, reading, writing).
  bool IsSystem() const { return kind_ == ErrorKind::System; }
  // The header field of ID 0, which ends the outer header: the reader's signal to stop, no failure.
  bool IsEndOfHeaders() const { return kind_ == ErrorKind::EndOfHeaders; }

  // Adds context around the message and keeps the kind, so the wrapped error stays recognisable.
  Error Wrap(std::string_view prefix, std::string_view suffix = {}) const;
  // The same kind of error told in other words.
  Error Reworded(std::string message) const { return Error(kind_, std::move(message)); }

  // The same kind and the same message: what tests compare.
  bool operator==(const Error&) const = default;
  friend void PrintTo(const Error& e, std::ostream* os);

 private:
  ErrorKind kind_;
  std::string message_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(ErrorKind kind, std::string message) {
  return std::unexpected(Error(kind, std::move(message)));
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }

// Factories for the fixed errors of the table.
Error ErrRequiredAttributeMissing(std::string_view attribute);
Error ErrEndOfHeaders();
Error ErrUnknownHeaderID(int id);
Error ErrUnknownParameterID(std::string_view name);
Error ErrHeaderSHA256MisMatching();
Error ErrInvalidHMACKey();
Error ErrHMACVerificationFailed();
Error ErrHMACVerificationFailedForBlock(uint64_t block);
Error ErrUnsupportedEncrypterType();
Error ErrDatabaseIntegrityFailed();
Error ErrUnknownInnerHeaderID(uint8_t id);
Error ErrUnsupportedStreamType();
Error ErrInvalidDatabaseOrCredentials();
Error ErrInvalidUUIDLength();
Error ErrYearOutsideOfRange();
Error ErrNotKeePassDatabase();
Error ErrKeePass1Database();
Error ErrEOF();
Error ErrUnexpectedEOF();
// The operating system's error for errno, as "<op> <path>: <reason>" (or "<reason>" when op is empty).
Error ErrSystem(int errnum, std::string_view op = {}, std::string_view path = {});

}  // namespace base
