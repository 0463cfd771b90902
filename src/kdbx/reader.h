// Exact-size reads from a byte string held in memory: every length is checked against what remains
// before anything is taken, so a length from the file never reserves memory it cannot fill.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/errors.h"

namespace kdbx {

using base::ByteView, base::Result;

class ByteReader {
 public:
  explicit ByteReader(ByteView data) : data_(data) {}

  // n bytes as a view into the source; "EOF" when nothing remains, "unexpected EOF" when fewer
  // than n remain (the position is then left at the end, as a stream reader would leave it).
  Result<ByteView> Read(std::size_t n);
  Result<uint8_t> U8();
  Result<uint16_t> U16();
  Result<uint32_t> U32();
  Result<int32_t> I32();
  Result<uint64_t> U64();
  // Everything from the position to the end.
  ByteView Rest();
  // The same, left in place to be read.
  ByteView Peek() const { return data_.subspan(pos_); }

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }
  ByteView consumed() const { return data_.first(pos_); }

 private:
  ByteView data_;
  std::size_t pos_ = 0;
};

}  // namespace kdbx
