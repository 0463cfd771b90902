// The identity keystream for documents whose protected values are not enciphered.
#include "kdbx/crypto/insecure.h"

namespace kdbx::crypto {

using base::ToSecure;

SecureBytes InsecureStream::Apply(ByteView data) { return ToSecure(data); }

}  // namespace kdbx::crypto
