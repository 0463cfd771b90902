// The identity stream for documents whose protected values are not enciphered.
#include "kdbx/crypto/insecure.h"

namespace kdbx::crypto {

SecureBytes InsecureStream::Pack(ByteView clear) { return ToSecure(clear); }
SecureBytes InsecureStream::Unpack(std::string_view stored) { return ToSecure(stored); }

}  // namespace kdbx::crypto
