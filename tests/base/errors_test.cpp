// What callers ask of an error value (wrong key, corrupt file, the operating system), and equality.
#include "base/errors.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(ErrorTest, PredicatesSortTheErrorTable) {
  struct {
    Error error;
    bool wrong_key, corrupt, system, end_of_headers = false;
  } cases[] = {
      {ErrInvalidHMACKey(), true, false, false},
      {ErrDatabaseIntegrityFailed(), true, false, false},
      {ErrHMACVerificationFailedForBlock(3), false, true, false},
      {ErrHeaderSHA256MisMatching(), false, true, false},
      {ErrUnknownHeaderID(110), false, true, false},
      {ErrEndOfHeaders(), false, true, false, true},
      {ErrUnexpectedEOF(), false, true, false},
      {ErrEOF(), false, true, false},
      {ErrNotKeePassDatabase(), false, true, false},
      {ErrKeePass1Database(), false, true, false},
      {Error(ErrorKind::Kdf, "argon2: memory too small"), false, true, false},
      {ErrSystem(2, "open", "/x"), false, false, true},
      {Error(ErrorKind::Other, "Invalid Path"), false, false, false},
      {ErrInvalidHMACKey().Wrap("opening: "), true, false, false},
      {ErrSystem(2, "open", "/x").Reworded("key file /x: gone"), false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.message());
    EXPECT_EQ(c.error.IsWrongKey(), c.wrong_key);
    EXPECT_EQ(c.error.IsCorrupt(), c.corrupt);
    EXPECT_EQ(c.error.IsSystem(), c.system);
    EXPECT_EQ(c.error.IsEndOfHeaders(), c.end_of_headers);
  }
}

TEST(ErrorTest, EqualErrorsShareKindAndMessage) {
  EXPECT_EQ(ErrInvalidHMACKey(), Error(ErrorKind::InvalidHMACKey, "Wrong password? HMAC-SHA256 of header mismatching"));
  EXPECT_NE(ErrEOF(), Error(ErrorKind::UnexpectedEOF, "EOF"));
  EXPECT_NE(ErrEOF(), Error(ErrorKind::EndOfInput, "unexpected EOF"));
  EXPECT_EQ(ErrHMACVerificationFailedForBlock(7), ErrHMACVerificationFailed().Wrap("", " for block 7"));
  EXPECT_EQ(ErrEOF().Reworded("x.kdbx is empty"), Error(ErrorKind::EndOfInput, "x.kdbx is empty"));
}

}  // namespace
}  // namespace base
