// gzip inflation over consecutive members, and compression, through zlib; whole members that
// inflate without fault through libdeflate first, at about three times zlib's speed.
#include "kdbx/gzip.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace kdbx {

using base::ErrEOF, base::ErrUnexpectedEOF, base::Error, base::ErrorKind, base::Fail, base::LoadU32,
      base::WipeMemory;

namespace {

// zlib's window holds the latest clear bytes, so its memory is wiped before it is given back.
constexpr std::size_t kAllocHeader = 16;

voidpf WipingAlloc(voidpf, uInt items, uInt size) {
  const std::size_t n = static_cast<std::size_t>(items) * size;
  auto* p = static_cast<unsigned char*>(std::malloc(n + kAllocHeader));
  if (p == nullptr) return Z_NULL;
  std::memcpy(p, &n, sizeof n);
  return p + kAllocHeader;
}

void WipingFree(voidpf, voidpf address) {
  auto* p = static_cast<unsigned char*>(address) - kAllocHeader;
  std::size_t n;
  std::memcpy(&n, p, sizeof n);
  WipeMemory(address, n);
  std::free(p);
}

constexpr std::size_t kMaxChunk = 1u << 30;  // zlib counts in 32 bits
constexpr std::size_t kMinOutput = 1u << 16;
// No deflate stream inflates more than about 1032 times, so a trailer that claims more lies.
constexpr std::size_t kMaxRatio = 1032;
constexpr std::size_t kFirstLimit = std::size_t{1} << 30;
// The payload's pages are brought in ahead, up to what a database's XML inflates to from its size
// (about 15 times), so that a trailer that overstates brings in little more than a true one.
constexpr std::size_t kPrefaultRatio = 24;
constexpr std::size_t kPrefaultLimit = std::size_t{64} << 20;
// A database of 100,000 entries inflates to 111 MB, and to 602 MB when each has five earlier
// versions in its history; more than this bound is a bomb, refused before memory is taken for it.
constexpr std::size_t kMaxPayload = std::size_t{1} << 30;

enum class Use { Payload, Attachment };

Error ErrInvalidHeader() { return Error(ErrorKind::Gzip, "gzip: invalid header"); }
Error ErrTooLarge() {
  return Error(ErrorKind::Gzip, "gzip: the payload inflates to more than 1 GiB, more than any database holds");
}

// The inflated length that the last member's trailer (ISIZE, the length modulo 2^32) states,
// bounded by what the input can hold. For one member it is the whole output; a lying trailer, more
// members or trailing bytes (a block cipher's padding) only cost growth or a shrink.
std::size_t StatedSize(ByteView data) {
  const std::size_t size = data.size() >= 18 ? LoadU32(data.subspan(data.size() - 4)) : 0;
  return std::min(size, data.size() * kMaxRatio);
}

// Whole members inflated by libdeflate into out from produced on, as long as each fits the room
// left and has no fault; consumed and produced move past each one. Stops before the first member
// that does not (a fault, a trailer that understated, or trailing bytes), which zlib then takes
// from its start, with its own handling of faults. libdeflate keeps no window of clear text, only
// code tables; its output goes straight into the wiping buffer.
// Returns whether anything is left for zlib.
template <class Out>
bool InflateWholeMembers(ByteView data, Out& out, std::size_t& produced, std::size_t& consumed) {
  struct Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor() {
      if (d != nullptr) libdeflate_free_decompressor(d);
    }
  } decompressor;
  if (decompressor.d == nullptr) return true;
  while (true) {
    // libdeflate skips a header checksum where zlib checks it: such a member is zlib's.
    constexpr uint8_t kHeaderCrcFlag = 0x02;
    if (data.size() - consumed < 4 || (data[consumed + 3] & kHeaderCrcFlag) != 0) return true;
    std::size_t in_used = 0, out_got = 0;
    const libdeflate_result r =
        libdeflate_gzip_decompress_ex(decompressor.d, data.data() + consumed, data.size() - consumed,
                                      out.data() + produced, out.size() - produced, &in_used, &out_got);
    if (r != LIBDEFLATE_SUCCESS) return true;
    produced += out_got;
    consumed += in_used;
    // As zlib does: another member follows, unless the rest is too short to hold a header.
    if (data.size() - consumed < 10) return false;
  }
}

template <class Out>
Result<Out> InflateBounded(ByteView data, Use use) {
  if (data.empty()) return Fail(ErrEOF());
  // A payload gets room for one byte beyond its bound, so that reaching that byte tells a payload
  // that is too large from one that fills the bound exactly. A trailer that states more than the
  // bound is believed: only a lying file is refused for it.
  const std::size_t room_limit = use == Use::Payload ? kMaxPayload + 1 : SIZE_MAX;
  const std::size_t stated = StatedSize(data);
  if (stated >= room_limit) return Fail(ErrTooLarge());
  // Inflated straight into one buffer of the stated size, grown when the trailer understates.
  Out out(std::max(std::min(stated, kFirstLimit), kMinOutput));
  if constexpr (std::is_same_v<Out, SecurePages>) {
    out.Prefault(std::min({stated, data.size() * kPrefaultRatio, kPrefaultLimit}));
  }
  std::size_t produced = 0;
  std::size_t consumed = 0;
  auto result = [&]() -> Result<Out> {
    if (produced >= room_limit) return Fail(ErrTooLarge());
    // A trailer that overstated leaves room that is given back (pages give theirs back at once).
    out.resize(produced);
    if constexpr (std::is_same_v<Out, SecureBytes>) {
      if (out.capacity() - produced > std::max(produced / 8, kMinOutput)) out.shrink_to_fit();
    }
    return std::move(out);
  };
  if (!InflateWholeMembers(data, out, produced, consumed)) return result();
  bool first_member = consumed == 0;

  z_stream zs{};
  zs.zalloc = WipingAlloc;
  zs.zfree = WipingFree;
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return Fail(ErrorKind::Gzip, "gzip: cannot start zlib");
  struct End {
    z_stream* zs;
    ~End() { inflateEnd(zs); }
  } end{&zs};

  gz_header header{};
  inflateGetHeader(&zs, &header);
  while (true) {
    if (zs.avail_in == 0) {
      const std::size_t n = std::min(data.size() - consumed, kMaxChunk);
      zs.next_in = const_cast<Bytef*>(data.data() + consumed);
      zs.avail_in = static_cast<uInt>(n);
      consumed += n;
    }
    if (produced == out.size()) {
      if (out.size() >= room_limit) return Fail(ErrTooLarge());
      out.resize(std::min(out.size() * 2, room_limit));
    }
    zs.next_out = out.data() + produced;
    zs.avail_out = static_cast<uInt>(std::min(out.size() - produced, kMaxChunk));
    const uInt room = zs.avail_out;
    const int ret = inflate(&zs, Z_NO_FLUSH);
    produced += room - zs.avail_out;
    if (ret == Z_OK) continue;
    const bool header_done = header.done == 1;
    const std::size_t left = zs.avail_in + (data.size() - consumed);
    if (ret == Z_STREAM_END) {
      if (left == 0) return result();
      // Another member follows, unless the rest is too short to hold a header.
      if (left < 10) return result();
      if (inflateReset(&zs) != Z_OK) return Fail(ErrorKind::Gzip, "gzip: cannot restart zlib");
      header = gz_header{};
      inflateGetHeader(&zs, &header);
      first_member = false;
      continue;
    }
    if (ret == Z_BUF_ERROR && zs.avail_out == 0) continue;  // the buffer is full: grow it
    if (ret == Z_BUF_ERROR && left == 0) {
      // The input ended inside a member.
      if (first_member && !header_done) return Fail(ErrUnexpectedEOF());
      return result();
    }
    if (ret == Z_MEM_ERROR) return Fail(ErrorKind::Gzip, "gzip: out of memory");
    if (first_member && !header_done) return Fail(ErrInvalidHeader());
    if (use == Use::Payload) return result();
    if (!header_done) return Fail(ErrInvalidHeader());
    const char* msg = zs.msg != nullptr ? zs.msg : "corrupt data";
    if (std::strstr(msg, "check") != nullptr) return Fail(ErrorKind::Gzip, "gzip: invalid checksum");
    return Fail(ErrorKind::Gzip, std::string("gzip: corrupt input: ") + msg);
  }
}

// Memory that cannot be had, for a large file or under a tight limit, fails the inflation.
template <class Out>
Result<Out> Inflate(ByteView data, Use use) {
  try {
    return InflateBounded<Out>(data, use);
  } catch (const std::bad_alloc&) {
    return Fail(ErrorKind::Gzip, "gzip: out of memory while inflating");
  }
}

template <class Out>
Result<Out> Deflate(ByteView data) {
  z_stream zs{};
  zs.zalloc = WipingAlloc;
  zs.zfree = WipingFree;
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return Fail(ErrorKind::Gzip, "gzip: cannot start zlib");
  }
  struct End {
    z_stream* zs;
    ~End() { deflateEnd(zs); }
  } end{&zs};
  Out out(deflateBound(&zs, static_cast<uLong>(std::min(data.size(), kMaxChunk))) + 64);
  std::size_t produced = 0, consumed = 0;
  while (true) {
    if (zs.avail_in == 0 && consumed < data.size()) {
      const std::size_t n = std::min(data.size() - consumed, kMaxChunk);
      zs.next_in = const_cast<Bytef*>(data.data() + consumed);
      zs.avail_in = static_cast<uInt>(n);
      consumed += n;
    }
    if (out.size() - produced < kMinOutput) out.resize(out.size() * 2 + kMinOutput);
    zs.next_out = out.data() + produced;
    zs.avail_out = static_cast<uInt>(std::min(out.size() - produced, kMaxChunk));
    const uInt room = zs.avail_out;
    const int flush = consumed == data.size() ? Z_FINISH : Z_NO_FLUSH;
    const int ret = deflate(&zs, flush);
    produced += room - zs.avail_out;
    if (ret == Z_STREAM_END) break;
    if (ret != Z_OK && ret != Z_BUF_ERROR) return Fail(ErrorKind::Gzip, "gzip: compression failed");
  }
  out.resize(produced);
  return out;
}

}  // namespace

Result<SecurePages> GunzipMembers(ByteView data) { return Inflate<SecurePages>(data, Use::Payload); }
Result<SecureBytes> GunzipAttachment(ByteView data) { return Inflate<SecureBytes>(data, Use::Attachment); }
Result<Bytes> Gzip(ByteView data) { return Deflate<Bytes>(data); }
Result<SecureBytes> GzipSecret(ByteView data) { return Deflate<SecureBytes>(data); }

}  // namespace kdbx
