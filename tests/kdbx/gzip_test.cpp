// gzip: members one after another, what ends inflation, and which faults are reported.
#include "kdbx/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string_view>

namespace kdbx {

using base::AsText, base::StoreU32;

namespace {

using namespace std::literals;

Bytes Text(std::size_t n, uint32_t seed = 1) {
  // Compressible but not trivial: words from a small pseudo-random walk.
  static const char* kWords[] = {"alpha ", "bravo ", "charlie ", "delta ", "echo ", "foxtrot "};
  Bytes out;
  while (out.size() < n) {
    seed = seed * 1103515245 + 12345;
    const char* w = kWords[(seed >> 16) % 6];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
  }
  out.resize(n);
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Z(const Bytes& b) { return Gzip(b).value(); }

Bytes Cut(Bytes b, std::size_t drop) {
  b.resize(b.size() - drop);
  return b;
}

Bytes Patched(Bytes b, std::size_t at, uint8_t value) {
  b[at] = value;
  return b;
}

Bytes BadChecksum(Bytes b) {
  b[b.size() - 8] ^= 0xFF;  // first byte of the CRC-32 in the trailer
  return b;
}

std::string AsString(const SecureBytes& b) { return std::string(AsText(b)); }
std::string AsString(const base::SecurePages& b) { return std::string(AsText(b)); }
std::string AsString(const Bytes& b) { return std::string(AsText(ByteView(b))); }

const Bytes kOne = Text(100000, 1);
const Bytes kTwo = Text(5000, 2);

TEST(GunzipMembersTest, InflatesMemberAfterMemberAndStopsSilentlyAtTheFirstLaterFault) {
  const struct {
    const char* name;
    Bytes data;
    std::string want;
  } cases[] = {
      {"one member", Z(kOne), AsString(kOne)},
      {"two members", Concat({Z(kOne), Z(kTwo)}), AsString(kOne) + AsString(kTwo)},
      {"cipher padding after", Concat({Z(kTwo), Bytes(12, 12)}), AsString(kTwo)},
      {"zero padding after", Concat({Z(kTwo), Bytes(16, 0)}), AsString(kTwo)},
      {"a few stray bytes after", Concat({Z(kTwo), Bytes(3, 0x1f)}), AsString(kTwo)},
      {"bad checksum", BadChecksum(Z(kTwo)), AsString(kTwo)},
      {"second member with bad checksum", Concat({Z(kOne), BadChecksum(Z(kTwo))}), AsString(kOne) + AsString(kTwo)},
      {"empty member", Z({}), ""},
  };
  for (const auto& c : cases) {
    auto got = GunzipMembers(c.data);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(AsString(*got), c.want) << c.name;
  }
}

TEST(GunzipMembersTest, ACutStreamYieldsWhatWasInflated) {
  const Bytes z = Z(kOne);
  for (std::size_t drop : {std::size_t{4}, std::size_t{8}, z.size() / 2}) {
    auto got = GunzipMembers(Cut(z, drop));
    ASSERT_TRUE(got) << drop;
    EXPECT_TRUE(AsString(kOne).starts_with(AsString(*got))) << drop;
    if (drop <= 8) {
      EXPECT_EQ(got->size(), kOne.size()) << drop;  // only the trailer was lost
    }
  }
}

// The output buffer is sized from the last trailer's length field; whatever it says, every byte
// comes out, and room it overstated is not kept.
TEST(GunzipMembersTest, ATrailerThatMisstatesTheLengthChangesNothing) {
  const Bytes big = Text(1 << 20, 3);
  auto with_length = [](Bytes z, uint32_t length) {
    StoreU32(z.data() + z.size() - 4, length);
    return z;
  };
  const struct {
    const char* name;
    Bytes data;
    std::string want;
  } cases[] = {
      {"understated", with_length(Z(big), 1000), AsString(big)},
      {"understated, cipher padding after", Concat({with_length(Z(big), 70000), Bytes(12, 12)}), AsString(big)},
      {"overstated", with_length(Z(kTwo), 0xFFFFFFFF), AsString(kTwo)},
      {"overstated, padding after", Concat({with_length(Z(big), 0x7FFFFFFF), Bytes(16, 16)}), AsString(big)},
      {"last of several members small", Concat({Z(big), Z(kOne), Z(Bytes{'x'})}),
       AsString(big) + AsString(kOne) + "x"},
      {"zero", with_length(Z(big), 0), AsString(big)},
  };
  for (const auto& c : cases) {
    auto got = GunzipMembers(c.data);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(AsString(*got), c.want) << c.name;
    EXPECT_LE(got->capacity(), got->size() + got->size() / 4 + (1 << 16)) << c.name;
  }
}

TEST(GunzipTest, TheFirstHeaderMustParse) {
  const struct {
    const char* name;
    Bytes data;
    std::string error;
  } cases[] = {
      {"no input", {}, "EOF"},
      {"cut header", Bytes{0x1f, 0x8b, 8, 0, 0}, "unexpected EOF"},
      {"wrong signature", Patched(Z(kTwo), 1, 0x8c), "gzip: invalid header"},
      {"not gzip", Bytes(40, 'x'), "gzip: invalid header"},
      {"unknown method", Patched(Z(kTwo), 2, 7), "gzip: invalid header"},
      {"reserved flag", Patched(Z(kTwo), 3, 0x80), "gzip: invalid header"},
  };
  for (const auto& c : cases) {
    auto payload = GunzipMembers(c.data);
    auto attachment = GunzipAttachment(c.data);
    ASSERT_FALSE(payload) << c.name;
    ASSERT_FALSE(attachment) << c.name;
    EXPECT_EQ(payload.error().message(), c.error) << c.name;
    EXPECT_EQ(attachment.error().message(), c.error) << c.name;
  }
}

// kTwo's member with the optional header fields that flags names, its header checksum right or
// wrong.
Bytes WithHeaderFields(uint8_t flags, bool good_crc = true) {
  const Bytes z = Z(kTwo);
  Bytes out(z.begin(), z.begin() + 10);
  out[3] = flags;
  auto add = [&](std::string_view s) { out.insert(out.end(), s.begin(), s.end()); };
  if (flags & 0x04) add("\x05\x00" "ab\x00cd"sv);  // extra field: length, then data
  if (flags & 0x08) add("export.xml\0"sv);
  if (flags & 0x10) add("a comment\0"sv);
  if (flags & 0x02) {
    const uint32_t crc = static_cast<uint32_t>(crc32(0, out.data(), static_cast<uInt>(out.size()))) ^ (good_crc ? 0 : 1);
    out.push_back(static_cast<uint8_t>(crc));
    out.push_back(static_cast<uint8_t>(crc >> 8));
  }
  out.insert(out.end(), z.begin() + 10, z.end());
  return out;
}

// Members are inflated by two libraries; what a header holds, and a header checksum that does not
// match, end the same way whichever one reads the member.
TEST(GunzipTest, HeaderFieldsAndTheirChecksum) {
  const struct {
    const char* name;
    Bytes data;
    std::string members_want, members_error, attachment_want, attachment_error;
  } cases[] = {
      {"extra, name and comment", WithHeaderFields(0x1c), AsString(kTwo), "", AsString(kTwo), ""},
      {"name and a right header checksum", WithHeaderFields(0x0a), AsString(kTwo), "", AsString(kTwo), ""},
      {"wrong header checksum", WithHeaderFields(0x02, false), "", "gzip: invalid header", "", "gzip: invalid header"},
      {"wrong header checksum on the second member", Concat({Z(kOne), WithHeaderFields(0x0a, false)}), AsString(kOne),
       "", "", "gzip: invalid header"},
      {"right header checksum on the second member", Concat({Z(kOne), WithHeaderFields(0x02)}),
       AsString(kOne) + AsString(kTwo), "", AsString(kOne) + AsString(kTwo), ""},
  };
  for (const auto& c : cases) {
    auto members = GunzipMembers(c.data);
    EXPECT_EQ(members ? AsString(*members) : members.error().message(),
              c.members_error.empty() ? c.members_want : c.members_error)
        << c.name;
    auto attachment = GunzipAttachment(c.data);
    EXPECT_EQ(attachment ? AsString(*attachment) : attachment.error().message(),
              c.attachment_error.empty() ? c.attachment_want : c.attachment_error)
        << c.name;
  }
}

TEST(GunzipAttachmentTest, OnlyAnUnexpectedEndIsForgiven) {
  const struct {
    const char* name;
    Bytes data;
    std::string want;
    std::string error;
  } cases[] = {
      {"two members", Concat({Z(kTwo), Z(kOne)}), AsString(kTwo) + AsString(kOne), ""},
      {"trailer cut", Cut(Z(kOne), 8), AsString(kOne), ""},
      {"bad checksum", BadChecksum(Z(kTwo)), "", "gzip: invalid checksum"},
      {"garbage after a member", Concat({Z(kTwo), Bytes(16, 'x')}), "", "gzip: invalid header"},
  };
  for (const auto& c : cases) {
    auto got = GunzipAttachment(c.data);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(AsString(*got), c.want) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), c.error) << c.name;
    }
  }
  auto half = GunzipAttachment(Cut(Z(kOne), Z(kOne).size() / 2));
  ASSERT_TRUE(half);
  EXPECT_FALSE(half->empty());
  EXPECT_TRUE(AsString(kOne).starts_with(AsString(*half)));
}

TEST(GzipTest, CompressesToAStandardGzipMember) {
  const Bytes z = Z(kOne);
  ASSERT_GE(z.size(), 18u);
  EXPECT_EQ(z[0], 0x1f);
  EXPECT_EQ(z[1], 0x8b);
  EXPECT_LT(z.size(), kOne.size() / 2);
  EXPECT_EQ(AsString(GunzipAttachment(z).value()), AsString(kOne));
  auto secret = GzipSecret(kTwo);
  ASSERT_TRUE(secret);
  EXPECT_EQ(AsString(GunzipAttachment(*secret).value()), AsString(kTwo));
}

}  // namespace
}  // namespace kdbx
