// Reading the payload's block framing; every length from the file is checked against what remains
// before it is used.
#include "kdbx/blocks.h"

#include <array>
#include <cstring>
#include <string>

#include "kdbx/crypto/digest.h"
#include "kdbx/reader.h"

namespace kdbx {

using base::ConstantTimeEqual, base::ErrHMACVerificationFailedForBlock, base::ErrUnexpectedEOF, base::Error,
      base::ErrorKind, base::Fail, base::StoreU32, base::StoreU64;

namespace {

constexpr std::size_t kHMACSize = 32;
constexpr std::size_t kHashSize = 32;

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

BlockHMACBuilder NewBlockHMACBuilder(ByteView masterSeed, ByteView transformedKey) {
  static const uint8_t kOne[] = {0x01};
  SecureBytes base(64);
  crypto::Sha512({masterSeed, transformedKey, kOne}, std::span<uint8_t, 64>(base.data(), 64));
  return BlockHMACBuilder(std::move(base));
}

SecureBytes BlockHMACBuilder::BlockKey(uint64_t index) const {
  std::array<uint8_t, 8> le{};
  StoreU64(le.data(), index);
  SecureBytes key(64);
  crypto::Sha512({le, baseKey}, std::span<uint8_t, 64>(key.data(), 64));
  return key;
}

std::array<uint8_t, 32> BlockHMACBuilder::BuildHMAC(uint64_t index, uint32_t length, ByteView data) const {
  std::array<uint8_t, 12> head{};
  StoreU64(head.data(), index);
  StoreU32(head.data() + 8, length);
  std::array<uint8_t, 32> mac{};
  crypto::HmacSha256(BlockKey(index), {head, data}, mac);
  return mac;
}

Result<Bytes> decomposeContentBlocks4(ByteView payload, ByteView masterSeed, ByteView transformedKey) {
  const BlockHMACBuilder builder = NewBlockHMACBuilder(masterSeed, transformedKey);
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
    if (!ConstantTimeEqual(builder.BuildHMAC(index, *length, data), *stored)) return Fail(ErrHMACVerificationFailedForBlock(index));
    if (*length == 0) return joined;
    joined.insert(joined.end(), data.begin(), data.end());
  }
}

Result<std::size_t> JoinBlocks31InPlace(std::span<uint8_t> stream) {
  ByteReader r(stream);
  std::size_t joined = 0;
  for (uint64_t block = 0;; ++block) {
    // The stored index and hash are not checked: files in the wild carry zero hashes.
    auto head = r.Read(4 + kHashSize);
    if (!head) return Fail(CutShort("hashed block", block, ErrUnexpectedEOF()));
    auto length = r.U32();
    if (!length) return Fail(CutShort("hashed block", block, ErrUnexpectedEOF()));
    if (*length == 0) return joined;
    if (*length > r.remaining()) return Fail(TooLong("hashed block", block, *length, r.remaining()));
    ByteView data = *r.Read(*length);
    // Every block moves down by the heads before it, never past bytes still to be read.
    std::memmove(stream.data() + joined, data.data(), data.size());
    joined += data.size();
  }
}

Result<SecureBytes> decomposeContentBlocks31(ByteView plaintextAfterStartBytes) {
  SecureBytes joined(plaintextAfterStartBytes.begin(), plaintextAfterStartBytes.end());
  auto size = JoinBlocks31InPlace(joined);
  if (!size) return Fail(size.error());
  joined.resize(*size);
  return joined;
}

}  // namespace kdbx
