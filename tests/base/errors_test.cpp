// What callers ask of an error value: wrong key, corrupt file, or the operating system.
#include "base/errors.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(ErrorTest, PredicatesSortTheErrorTable) {
  struct {
    Error error;
    bool wrong_key, corrupt, system;
  } cases[] = {
      {ErrInvalidHMACKey(), true, false, false},
      {ErrDatabaseIntegrityFailed(), true, false, false},
      {ErrHMACVerificationFailedForBlock(3), false, true, false},
      {ErrHeaderSHA256MisMatching(), false, true, false},
      {ErrUnknownHeaderID(110), false, true, false},
      {ErrUnexpectedEOF(), false, true, false},
      {ErrEOF(), false, true, false},
      {ErrNotKeePassDatabase(), false, true, false},
      {ErrKeePass1Database(), false, true, false},
      {Error(ErrorKind::Kdf, "argon2: memory too small"), false, true, false},
      {ErrSystem(2, "open", "/x"), false, false, true},
      {Error(ErrorKind::Other, "Invalid Path"), false, false, false},
      {ErrInvalidHMACKey().Wrap("opening: "), true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.message());
    EXPECT_EQ(c.error.IsWrongKey(), c.wrong_key);
    EXPECT_EQ(c.error.IsCorrupt(), c.corrupt);
    EXPECT_EQ(c.error.IsSystem(), c.system);
  }
}

}  // namespace
}  // namespace base
