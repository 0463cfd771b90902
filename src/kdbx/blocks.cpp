// Reading the payload's block framing; every length from the file is checked against what remains
// before it is used.
#include "kdbx/blocks.h"

#include <gcrypt.h>

#include <array>
#include <string>

#include "kdbx/crypto/gcrypt.h"
#include "kdbx/reader.h"

namespace kdbx {
namespace {

constexpr std::size_t kHMACSize = 32;
constexpr std::size_t kHashSize = 32;

gcry_buffer_t Buffer(ByteView b) {
  gcry_buffer_t buf{};
  buf.size = b.size();
  buf.len = b.size();
  buf.data = const_cast<uint8_t*>(b.data());  // libgcrypt only reads its input buffers
  return buf;
}

Error HashError(unsigned int err) { return crypto::GcryptError("block hmac", err); }

// The block's head or data reaches past the end of what the payload holds.
Error CutShort(const char* what, uint64_t index, const Error& cause) {
  return Error(ErrorKind::UnexpectedEOF, std::string(what) + " " + std::to_string(index) + ": " + cause.message());
}
Error TooLong(const char* what, uint64_t index, uint32_t length, std::size_t remaining) {
  return Error(ErrorKind::UnexpectedEOF, std::string(what) + " " + std::to_string(index) + ": length " +
                                             std::to_string(length) + " runs past the end of the payload (" +
                                             std::to_string(remaining) + " bytes remain)");
}

}  // namespace

Result<BlockHMACBuilder> NewBlockHMACBuilder(ByteView masterSeed, ByteView transformedKey) {
  crypto::EnsureGcrypt();
  const uint8_t one = 0x01;
  gcry_buffer_t parts[] = {Buffer(masterSeed), Buffer(transformedKey), Buffer(ByteView(&one, 1))};
  SecureBytes base(64);
  if (gcry_error_t err = gcry_md_hash_buffers(GCRY_MD_SHA512, 0, base.data(), parts, 3); err != 0) {
    return Fail(HashError(err));
  }
  return BlockHMACBuilder(std::move(base));
}

Result<SecureBytes> BlockHMACBuilder::BlockKey(uint64_t index) const {
  std::array<uint8_t, 8> le{};
  StoreU64(le.data(), index);
  gcry_buffer_t parts[] = {Buffer(le), Buffer(baseKey)};
  SecureBytes key(64);
  if (gcry_error_t err = gcry_md_hash_buffers(GCRY_MD_SHA512, 0, key.data(), parts, 2); err != 0) {
    return Fail(HashError(err));
  }
  return key;
}

Result<Bytes> BlockHMACBuilder::BuildHMAC(uint64_t index, uint32_t length, ByteView data) const {
  auto key = BlockKey(index);
  if (!key) return Fail(key.error());
  std::array<uint8_t, 12> head{};
  StoreU64(head.data(), index);
  StoreU32(head.data() + 8, length);
  // With GCRY_MD_FLAG_HMAC the first buffer is the key.
  gcry_buffer_t parts[] = {Buffer(*key), Buffer(head), Buffer(data)};
  Bytes mac(kHMACSize);
  if (gcry_error_t err = gcry_md_hash_buffers(GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC, mac.data(), parts, 3); err != 0) {
    return Fail(HashError(err));
  }
  return mac;
}

Result<Bytes> decomposeContentBlocks4(ByteView payload, ByteView masterSeed, ByteView transformedKey) {
  auto builder = NewBlockHMACBuilder(masterSeed, transformedKey);
  if (!builder) return Fail(builder.error());
  ByteReader r(payload);
  Bytes joined;
  joined.reserve(payload.size());  // bounded by the bytes actually held, never by a stored length
  for (uint64_t index = 0;; ++index) {
    auto stored = r.Read(kHMACSize);
    if (!stored) return Fail(CutShort("payload block", index, ErrUnexpectedEOF()));
    auto length = r.U32();
    if (!length) return Fail(CutShort("payload block", index, ErrUnexpectedEOF()));
    if (*length > r.remaining()) return Fail(TooLong("payload block", index, *length, r.remaining()));
    ByteView data = *r.Read(*length);
    auto mac = builder->BuildHMAC(index, *length, data);
    if (!mac) return Fail(mac.error());
    if (!ConstantTimeEqual(*mac, *stored)) return Fail(ErrHMACVerificationFailedForBlock(index));
    if (*length == 0) return joined;
    joined.insert(joined.end(), data.begin(), data.end());
  }
}

Result<SecureBytes> decomposeContentBlocks31(ByteView plaintextAfterStartBytes) {
  ByteReader r(plaintextAfterStartBytes);
  SecureBytes joined;
  joined.reserve(plaintextAfterStartBytes.size());
  for (uint64_t block = 0;; ++block) {
    // The stored index and hash are not checked: files in the wild carry zero hashes.
    auto head = r.Read(4 + kHashSize);
    if (!head) return Fail(CutShort("hashed block", block, ErrUnexpectedEOF()));
    auto length = r.U32();
    if (!length) return Fail(CutShort("hashed block", block, ErrUnexpectedEOF()));
    if (*length == 0) return joined;
    if (*length > r.remaining()) return Fail(TooLong("hashed block", block, *length, r.remaining()));
    ByteView data = *r.Read(*length);
    joined.insert(joined.end(), data.begin(), data.end());
  }
}

}  // namespace kdbx
