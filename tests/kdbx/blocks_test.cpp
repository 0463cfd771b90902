// The payload's block framing: HMAC blocks of format 4 built here with independent libgcrypt
// calls and then damaged in the ways a broken or forged file would be, and the hashed blocks of
// format 3.1.
#include "kdbx/blocks.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "kdbx/crypto/gcrypt_support.h"
#include "kdbx/reader.h"

namespace kdbx {

using base::ErrorKind, base::Hex, base::StoreU32, base::StoreU64;

namespace {

using testing::Concat;
using testing::Hash;
using testing::HmacSha256;
using testing::Pattern;

Bytes Le64(uint64_t v) {
  Bytes b(8);
  StoreU64(b.data(), v);
  return b;
}
Bytes Le32(uint32_t v) {
  Bytes b(4);
  StoreU32(b.data(), v);
  return b;
}

const Bytes kSeed = Pattern(32, 11);
const Bytes kTransformed = Pattern(32, 22);

// The block key and block HMAC, derived step by step without the library.
Bytes ExpectedBlockKey(uint64_t index, ByteView seed = kSeed, ByteView transformed = kTransformed) {
  const Bytes base = Hash(GCRY_MD_SHA512, Concat(Concat(seed, transformed), Bytes{0x01}));
  return Hash(GCRY_MD_SHA512, Concat(Le64(index), base));
}
Bytes ExpectedHMAC(uint64_t index, ByteView data) {
  return HmacSha256(ExpectedBlockKey(index), Concat(Concat(Le64(index), Le32(data.size())), data));
}

// A format-4 block stream of the given blocks and its end block.
Bytes Stream4(const std::vector<Bytes>& blocks) {
  Bytes out;
  uint64_t i = 0;
  for (const Bytes& b : blocks) {
    out = Concat(Concat(Concat(out, ExpectedHMAC(i, b)), Le32(b.size())), b);
    ++i;
  }
  return Concat(Concat(out, ExpectedHMAC(i, {})), Le32(0));
}

TEST(BlockHMACBuilderTest, KeysAndHMACsMatchIndependentDerivation) {
  const BlockHMACBuilder builder = NewBlockHMACBuilder(kSeed, kTransformed);
  const Bytes data = Pattern(1000, 3);
  for (uint64_t index : {uint64_t{0}, uint64_t{1}, uint64_t{0x100000000}, std::numeric_limits<uint64_t>::max()}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(Hex(builder.BlockKey(index)), Hex(ExpectedBlockKey(index)));
    EXPECT_EQ(Hex(builder.BuildHMAC(index, data.size(), data)), Hex(ExpectedHMAC(index, data)));
  }
  EXPECT_EQ(Hex(builder.BuildHMAC(7, 0, {})), Hex(ExpectedHMAC(7, {})));
}

TEST(BlockStream4Test, TamperTable) {
  const Bytes b0 = Pattern(100, 1), b1 = Pattern(100, 2), b2 = Pattern(50, 3);
  const Bytes good = Stream4({b0, b1, b2});
  const std::size_t head = 36;
  const std::size_t at1 = head + 100, at2 = at1 + head + 100, atEnd = at2 + head + 50;
  ASSERT_EQ(good.size(), atEnd + head);

  struct Case {
    const char* name;
    std::function<Bytes()> payload;
    std::string want;   // hex of the joined data, when accepted
    std::string error;  // the message, when refused
    ErrorKind kind = ErrorKind::HMACVerificationFailed;
  };
  const std::string joined = Hex(Concat(Concat(b0, b1), b2));
  const Case cases[] = {
      {"intact", [&] { return good; }, joined, ""},
      {"bytes after the end block are ignored", [&] { return Concat(good, Pattern(13, 9)); }, joined, ""},
      {"only an end block", [] { return Stream4({}); }, "", ""},
      {"a data byte of block 2 changed",
       [&] {
         Bytes p = good;
         p[at2 + head + 10] ^= 0x80;
         return p;
       },
       "", "failed to verify HMAC for block 2"},
      {"the end block's HMAC changed",
       [&] {
         Bytes p = good;
         p[atEnd + 31] ^= 0x01;
         return p;
       },
       "", "failed to verify HMAC for block 3"},
      {"blocks 0 and 1 swapped",
       [&] {
         Bytes p = good;
         std::swap_ranges(p.begin(), p.begin() + at1, p.begin() + at1);
         return p;
       },
       "", "failed to verify HMAC for block 0"},
      {"block 1 shortened by its length field",
       [&] {
         Bytes p = good;
         StoreU32(p.data() + at1 + 32, 99);
         return p;
       },
       "", "failed to verify HMAC for block 1"},
      {"block 1's length past the end",
       [&] {
         Bytes p = good;
         StoreU32(p.data() + at1 + 32, 0xFFFFFFFF);
         return p;
       },
       "", "payload block 1: length 4294967295 runs past the end of the payload (" +
               std::to_string(good.size() - at1 - head) + " bytes remain)",
       ErrorKind::UnexpectedEOF},
      {"cut inside block 2's data", [&] { return Bytes(good.begin(), good.begin() + at2 + head + 49); }, "",
       "payload block 2: length 50 runs past the end of the payload (49 bytes remain)", ErrorKind::UnexpectedEOF},
      {"cut inside the end block's head", [&] { return Bytes(good.begin(), good.end() - 1); }, "",
       "payload block 3: unexpected EOF", ErrorKind::UnexpectedEOF},
      {"ends before its end block", [&] { return Bytes(good.begin(), good.begin() + atEnd); }, "",
       "payload block 3: unexpected EOF", ErrorKind::UnexpectedEOF},
      {"empty payload", [] { return Bytes{}; }, "", "payload block 0: unexpected EOF", ErrorKind::UnexpectedEOF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decomposeContentBlocks4(c.payload(), kSeed, kTransformed);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(Hex(*got), c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), base::Error(c.kind, c.error));
    }
  }
}

TEST(BlockStream4Test, WrongKeysFailAtTheFirstBlock) {
  const Bytes payload = Stream4({Pattern(10, 1)});
  for (const auto& [seed, transformed] :
       {std::pair{Pattern(32, 12), kTransformed}, std::pair{kSeed, Pattern(32, 23)}, std::pair{Bytes{}, Bytes{}}}) {
    auto got = decomposeContentBlocks4(payload, seed, transformed);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), base::Error(ErrorKind::HMACVerificationFailed, "failed to verify HMAC for block 0"));
  }
  // Even an end block alone is checked.
  auto end = decomposeContentBlocks4(Stream4({}), Pattern(32, 12), kTransformed);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().message(), "failed to verify HMAC for block 0");
}

// A format-3.1 block: index, hash, length, data. Neither index nor hash is checked.
Bytes Block31(uint32_t index, ByteView data, uint8_t hashByte = 0) {
  return Concat(Concat(Concat(Le32(index), Bytes(32, hashByte)), Le32(data.size())), data);
}

TEST(BlockStream31Test, Table) {
  const Bytes b0 = Pattern(70, 1), b1 = Pattern(5, 2);
  const Bytes good = Concat(Concat(Block31(0, b0, 0xAB), Block31(1, b1, 0xCD)), Block31(2, {}, 0xEF));
  struct Case {
    const char* name;
    Bytes payload;
    std::string want;
    std::string error;
  };
  const std::string joined = Hex(Concat(b0, b1));
  const Case cases[] = {
      {"intact", good, joined, ""},
      {"zero hashes and wrong indices accepted",
       Concat(Concat(Block31(7, b0), Block31(7, b1)), Block31(99, {})), joined, ""},
      {"padding after the end block ignored", Concat(good, Bytes(11, 0x0B)), joined, ""},
      {"first block of length 0", Concat(Block31(0, {}), Block31(1, b0)), "", ""},
      {"ends before its end block", Concat(Block31(0, b0), Block31(1, b1)), "", "hashed block 2: unexpected EOF"},
      {"cut inside a block head", Bytes(good.begin(), good.begin() + 110 + 20), "", "hashed block 1: unexpected EOF"},
      {"cut inside block 1's data", Bytes(good.begin(), good.begin() + 110 + 40 + 3), "",
       "hashed block 1: length 5 runs past the end of the payload (3 bytes remain)"},
      {"length past the end",
       [&] {
         Bytes p = good;
         StoreU32(p.data() + 36, 0xFFFFFFF0);
         return p;
       }(),
       "", "hashed block 0: length 4294967280 runs past the end of the payload (" + std::to_string(good.size() - 40) +
               " bytes remain)"},
      {"empty", Bytes{}, "", "hashed block 0: unexpected EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decomposeContentBlocks31(c.payload);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(Hex(*got), c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), base::Error(ErrorKind::UnexpectedEOF, c.error));
    }
  }
}

}  // namespace
}  // namespace kdbx
