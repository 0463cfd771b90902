// Exact-size little-endian reads over a byte string.
#include "kdbx/reader.h"

namespace kdbx {

using base::ErrEOF, base::ErrUnexpectedEOF, base::Fail, base::LoadU16, base::LoadU32, base::LoadU64;

Result<ByteView> ByteReader::Read(std::size_t n) {
  if (n == 0) return data_.subspan(pos_, 0);
  if (remaining() == 0) return Fail(ErrEOF());
  if (remaining() < n) {
    pos_ = data_.size();
    return Fail(ErrUnexpectedEOF());
  }
  ByteView out = data_.subspan(pos_, n);
  pos_ += n;
  return out;
}

// g++ 12's std::expected has no monadic operations, so each read unwraps by hand.
template <class T, T (*Load)(ByteView)>
static Result<T> ReadAs(ByteReader& r, std::size_t n) {
  auto b = r.Read(n);
  if (!b) return Fail(b.error());
  return Load(*b);
}
static uint8_t LoadU8(ByteView b) { return b[0]; }
static int32_t LoadI32(ByteView b) { return static_cast<int32_t>(LoadU32(b)); }

Result<uint8_t> ByteReader::U8() { return ReadAs<uint8_t, LoadU8>(*this, 1); }
Result<uint16_t> ByteReader::U16() { return ReadAs<uint16_t, LoadU16>(*this, 2); }
Result<uint32_t> ByteReader::U32() { return ReadAs<uint32_t, LoadU32>(*this, 4); }
Result<int32_t> ByteReader::I32() { return ReadAs<int32_t, LoadI32>(*this, 4); }
Result<uint64_t> ByteReader::U64() { return ReadAs<uint64_t, LoadU64>(*this, 8); }

ByteView ByteReader::Rest() {
  ByteView out = data_.subspan(pos_);
  pos_ = data_.size();
  return out;
}

}  // namespace kdbx
