// gzip through zlib: the payload of a database, attachment contents, and compression.
#pragma once

#include "base/bytes.h"
#include "base/errors.h"
#include "base/secure_pages.h"

namespace kdbx {

using base::ByteView, base::Bytes, base::Result, base::SecureBytes, base::SecurePages;

// A decrypted payload: fails only when the first member's header is bad ("EOF" for no input,
// "unexpected EOF" for a cut header, "gzip: invalid header" otherwise). Then inflates member after
// member; the first later fault (a bad checksum, a cut stream, trailing bytes that are no member,
// such as cipher padding) ends inflation silently, and what was inflated is the result. More than
// 1 GiB fails, as does memory that cannot be had. The result has pages of its own, which a
// reader can give back as it goes.
Result<SecurePages> GunzipMembers(ByteView data);

// An attachment's content: header faults as above fail; a stream cut short yields the bytes
// inflated so far without error; any other fault fails.
Result<SecureBytes> GunzipAttachment(ByteView data);

// Compression at zlib's default level.
Result<Bytes> Gzip(ByteView data);
// The same for a secret: the output lives in a wiping buffer.
Result<SecureBytes> GzipSecret(ByteView data);

}  // namespace kdbx
