// The stream of stream ID 0: protected values are stored as they are.
#pragma once

#include <string_view>

#include "kdbx/bytes.h"
#include "kdbx/crypto.h"

namespace kdbx::crypto {

// Pack and Unpack hand the bytes back unchanged, with no Base64 step.
class InsecureStream final : public Stream {
 public:
  SecureBytes Pack(ByteView clear) override;
  SecureBytes Unpack(std::string_view stored) override;
};

}  // namespace kdbx::crypto
