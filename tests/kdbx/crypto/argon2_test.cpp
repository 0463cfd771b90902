// Our Argon2 against the published vectors and against libargon2, through both compression functions.
#include <argon2.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "kdbx/crypto/argon2_blamka.h"
#include "kdbx/crypto/gcrypt_support.h"
#include "kdbx/crypto/kdf.h"
#include "kdbx/crypto/known_answers.h"

namespace kdbx::crypto {

using base::Bytes, base::ErrorKind, base::Hex;

namespace {

using testing::FromHex;

Bytes Pattern(std::size_t n, uint8_t seed) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + 31 * i);
  return out;
}

// Each compression function this CPU can run, forced through the test switch; the switch is
// released when the test ends.
struct CompressionChoice {
  const char* name;
  argon2::Compression compression;
};

std::vector<CompressionChoice> Choices() {
  std::vector<CompressionChoice> choices = {{"portable", argon2::CompressPortable}};
  if (argon2::CpuHasAvx2()) choices.push_back({"avx2", argon2::CompressAvx2});
  if (argon2::CpuHasAvx512()) choices.push_back({"avx512", argon2::CompressAvx512});
  return choices;
}

class Argon2Test : public ::testing::Test {
 protected:
  void TearDown() override { argon2::ForceCompression(nullptr); }

  static void Use(const CompressionChoice& choice) {
    argon2::ForceCompression(choice.compression);
    ASSERT_EQ(argon2::ChosenCompression(), choice.compression) << choice.name;
  }
};

// RFC 9106, section 5: 32 KiB, 3 passes, 4 lanes, with a secret and associated data, which the
// file format never passes, so only this layer can be checked against the published tags.
TEST_F(Argon2Test, MatchesTheRfcVectors) {
  const auto vectors = testing::ReadKnownAnswers(TARNWICK_TEST_DATA_DIR "/argon2.vec");
  ASSERT_EQ(vectors.size(), 2u) << "cannot read " TARNWICK_TEST_DATA_DIR "/argon2.vec";
  for (const CompressionChoice& choice : Choices()) {
    Use(choice);
    for (const auto& v : vectors) {
      const Bytes password = FromHex(v["Password"]), salt = FromHex(v["Salt"]), secret = FromHex(v["Secret"]),
                  ad = FromHex(v["AssocData"]);
      Argon2Params p{v.section == "Argon2d" ? Argon2Type::D : Argon2Type::ID,
                     static_cast<uint32_t>(std::stoul(v["Passes"])),
                     static_cast<uint32_t>(std::stoul(v["MemoryKiB"])),
                     static_cast<uint32_t>(std::stoul(v["Lanes"])),
                     password, salt, secret, ad};
      Bytes tag(FromHex(v["Tag"]).size());
      ASSERT_TRUE(Argon2(p, tag)) << v.section;
      EXPECT_EQ(Hex(tag), v["Tag"]) << choice.name << ", " << v.section << " at line " << v.line;
    }
  }
}

Bytes Libargon2(const Argon2Params& p, std::size_t tag_bytes) {
  Bytes tag(tag_bytes);
  auto in = [](ByteView b) { return const_cast<uint8_t*>(b.data()); };
  argon2_context ctx{};
  ctx.out = tag.data();
  ctx.outlen = static_cast<uint32_t>(tag.size());
  ctx.pwd = in(p.Password);
  ctx.pwdlen = static_cast<uint32_t>(p.Password.size());
  ctx.salt = in(p.Salt);
  ctx.saltlen = static_cast<uint32_t>(p.Salt.size());
  ctx.secret = in(p.Secret);
  ctx.secretlen = static_cast<uint32_t>(p.Secret.size());
  ctx.ad = in(p.AssocData);
  ctx.adlen = static_cast<uint32_t>(p.AssocData.size());
  ctx.t_cost = p.Passes;
  ctx.m_cost = p.MemoryKiB;
  ctx.lanes = ctx.threads = p.Lanes;
  ctx.version = ARGON2_VERSION_13;
  const int rc = argon2_ctx(&ctx, p.Type == Argon2Type::D ? Argon2_d : Argon2_id);
  EXPECT_EQ(rc, ARGON2_OK) << argon2_error_message(rc);
  return tag;
}

// The edges of the memory layout and of the two hashes, each set small enough to run in
// milliseconds: the minimum of 8 blocks per lane, memory that rounds down to whole segments,
// segments longer than one block of Argon2id addresses (128), every lane count up to 8, and tag
// lengths on both sides of 64 bytes, where H' starts chaining.
TEST_F(Argon2Test, AgreesWithLibargon2) {
  struct Case {
    const char* name;
    Argon2Type type;
    uint32_t passes, memory_kib, lanes;
    std::size_t password, salt, secret, ad, tag;
  };
  const Case cases[] = {
      {"minimum memory, 1 lane", Argon2Type::D, 1, 8, 1, 32, 16, 0, 0, 32},
      {"minimum memory, 1 lane, id", Argon2Type::ID, 1, 8, 1, 32, 16, 0, 0, 32},
      {"minimum memory, 2 lanes, 8-byte salt", Argon2Type::D, 3, 16, 2, 32, 8, 0, 0, 32},
      {"minimum memory, 3 lanes, id", Argon2Type::ID, 2, 24, 3, 32, 16, 0, 0, 32},
      {"minimum memory, 8 lanes, 64-byte salt", Argon2Type::ID, 2, 64, 8, 32, 64, 0, 0, 32},
      {"37 KiB over 3 lanes rounds to 36", Argon2Type::D, 2, 37, 3, 32, 32, 0, 0, 32},
      {"101 KiB over 5 lanes rounds to 100, id", Argon2Type::ID, 4, 101, 5, 32, 32, 0, 0, 32},
      {"1000 KiB over 7 lanes rounds to 980", Argon2Type::D, 1, 1000, 7, 32, 32, 0, 0, 32},
      {"515 KiB over 6 lanes, id", Argon2Type::ID, 3, 515, 6, 32, 16, 0, 0, 32},
      {"empty password", Argon2Type::D, 2, 64, 2, 0, 16, 0, 0, 32},
      {"empty password, id", Argon2Type::ID, 2, 64, 2, 0, 16, 0, 0, 32},
      {"long password", Argon2Type::D, 1, 128, 4, 1000, 32, 0, 0, 32},
      {"long password, secret and data, id", Argon2Type::ID, 3, 256, 4, 4096, 32, 32, 100, 32},
      {"secret and associated data", Argon2Type::D, 2, 96, 2, 16, 16, 8, 12, 32},
      {"segments of 512 blocks, id", Argon2Type::ID, 2, 2048, 1, 32, 16, 0, 0, 32},
      {"segments of 256 blocks on 4 lanes, id", Argon2Type::ID, 2, 4096, 4, 32, 16, 0, 0, 32},
      {"segments of 256 blocks on 4 lanes", Argon2Type::D, 2, 4096, 4, 32, 16, 0, 0, 32},
      {"4 passes on 8 lanes", Argon2Type::D, 4, 512, 8, 32, 32, 0, 0, 32},
      {"70 lanes, more than threads are started", Argon2Type::D, 2, 560, 70, 32, 16, 0, 0, 32},
      {"130 lanes, more than twice the threads, id", Argon2Type::ID, 1, 1040, 130, 32, 16, 0, 0, 32},
      {"shortest tag", Argon2Type::D, 1, 32, 1, 32, 16, 0, 0, 4},
      {"20-byte tag", Argon2Type::ID, 1, 32, 1, 32, 16, 0, 0, 20},
      {"33-byte tag", Argon2Type::D, 1, 32, 2, 32, 16, 0, 0, 33},
      {"48-byte tag", Argon2Type::ID, 1, 32, 2, 32, 16, 0, 0, 48},
      {"64-byte tag", Argon2Type::D, 1, 32, 2, 32, 16, 0, 0, 64},
      {"65-byte tag", Argon2Type::ID, 1, 32, 2, 32, 16, 0, 0, 65},
      {"96-byte tag", Argon2Type::D, 1, 32, 2, 32, 16, 0, 0, 96},
      {"97-byte tag", Argon2Type::ID, 1, 32, 2, 32, 16, 0, 0, 97},
      {"100-byte tag", Argon2Type::D, 2, 64, 4, 32, 16, 0, 0, 100},
      {"1024-byte tag", Argon2Type::ID, 1, 64, 4, 32, 16, 0, 0, 1024},
  };
  for (const CompressionChoice& choice : Choices()) {
    Use(choice);
    for (const auto& c : cases) {
      const Bytes password = Pattern(c.password, 1), salt = Pattern(c.salt, 2), secret = Pattern(c.secret, 3),
                  ad = Pattern(c.ad, 4);
      const Argon2Params p{c.type, c.passes, c.memory_kib, c.lanes, password, salt, secret, ad};
      Bytes tag(c.tag);
      ASSERT_TRUE(Argon2(p, tag)) << c.name;
      EXPECT_EQ(Hex(tag), Hex(Libargon2(p, c.tag))) << choice.name << ", " << c.name;
    }
  }
}

TEST_F(Argon2Test, RefusesParametersThatCannotRun) {
  const Bytes password = Pattern(32, 1), salt = Pattern(16, 2), shortSalt = Pattern(7, 2);
  struct Case {
    const char* name;
    Argon2Params params;
    std::size_t tag;
    const char* message;
  };
  const Case cases[] = {
      {"salt of 7 bytes", {Argon2Type::D, 1, 64, 2, password, shortSalt, {}, {}}, 32, "argon2: salt is too short"},
      {"no passes", {Argon2Type::D, 0, 64, 2, password, salt, {}, {}}, 32, "argon2: time cost is too small"},
      {"no lanes", {Argon2Type::D, 1, 64, 0, password, salt, {}, {}}, 32, "argon2: too few lanes"},
      {"2^24 lanes", {Argon2Type::D, 1, 64, 1u << 24, password, salt, {}, {}}, 32, "argon2: too many lanes"},
      {"below 8 KiB per lane", {Argon2Type::ID, 1, 15, 2, password, salt, {}, {}}, 32,
       "argon2: memory cost is too small"},
      {"3-byte tag", {Argon2Type::D, 1, 64, 2, password, salt, {}, {}}, 3, "argon2: output is too short"},
  };
  for (const auto& c : cases) {
    Bytes tag(c.tag);
    auto got = Argon2(c.params, tag);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), base::Error(ErrorKind::Kdf, c.message)) << c.name;
  }
}

// A file may ask for up to 4 TiB; more than half of the machine's memory is refused before any
// of it is reserved, where reserving would end in swap or the OOM killer.
TEST_F(Argon2Test, RefusesMemoryBeyondHalfOfTheMachine) {
  const uint64_t machine_kib =
      static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(sysconf(_SC_PAGE_SIZE)) / 1024;
  ASSERT_LT(machine_kib / 2, UINT32_MAX) << "this machine has more memory than a file can ask for";
  const Bytes password = Pattern(32, 1), salt = Pattern(16, 2);
  for (uint64_t memory : {machine_kib / 2 + 1, uint64_t{UINT32_MAX}}) {
    std::array<uint8_t, 32> tag{};
    auto got = Argon2({Argon2Type::D, 1, static_cast<uint32_t>(memory), 4, password, salt, {}, {}}, tag);
    ASSERT_FALSE(got) << memory;
    EXPECT_EQ(got.error(), base::Error(ErrorKind::Kdf, "argon2: memory of " + std::to_string(memory) +
                                         " KiB is more than half of this machine's " + std::to_string(machine_kib) +
                                         " KiB"));
  }
}

TEST_F(Argon2Test, EightByteSaltRuns) {
  const Bytes password(32, 0x01), salt(8, 0x02);
  std::array<uint8_t, 32> tag{};
  EXPECT_TRUE(Argon2({Argon2Type::D, 1, 16, 2, password, salt, {}, {}}, tag));
  EXPECT_NE(Hex(tag), std::string(64, '0'));
}

// Each vector compression against the portable one on random blocks, in both modes, and the hook
// that hands the caller word 0 of the new block: called once, with the word the block ends with.
TEST(BlaMkaTest, VectorVersionsEqualPortableAndTellWord0) {
  const std::vector<CompressionChoice> choices = Choices();
  if (choices.size() == 1) GTEST_SKIP() << "this CPU has no AVX2";
  std::mt19937_64 random(14);
  for (int round = 0; round < 20; ++round) {
    argon2::Block x, y, start, scratch;
    for (std::size_t i = 0; i < argon2::kBlockWords; ++i) {
      x.v[i] = random();
      y.v[i] = random();
      start.v[i] = random();
    }
    for (const CompressionChoice& choice : std::span(choices).subspan(1)) {
      for (bool xor_into : {false, true}) {
        SCOPED_TRACE(std::string(choice.name) + (xor_into ? ", xor" : ""));
        argon2::Block portable = start, vector = start;
        struct Seen {
          int calls = 0;
          uint64_t word0 = 0;
        } seen;
        const argon2::Word0Hook hook{[](void* context, uint64_t word0) {
                                       auto* s = static_cast<Seen*>(context);
                                       ++s->calls;
                                       s->word0 = word0;
                                     },
                                     &seen};
        argon2::CompressPortable(x, y, portable, scratch, xor_into, {});
        choice.compression(x, y, vector, scratch, xor_into, hook);
        for (std::size_t i = 0; i < argon2::kBlockWords; ++i) ASSERT_EQ(vector.v[i], portable.v[i]) << "word " << i;
        EXPECT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.word0, vector.v[0]);
      }
    }
  }
}

}  // namespace
}  // namespace kdbx::crypto
