// Argon2d and Argon2id (RFC 9106, version 0x13): parameter checks, filling the lanes on one
// thread each (up to a bound), and the tag.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "kdbx/crypto/argon2_blamka.h"
#include "kdbx/crypto/argon2_memory.h"
#include "kdbx/crypto/blake2b.h"
#include "kdbx/crypto/kdf.h"

namespace kdbx::crypto {

using base::ErrorKind, base::Fail, base::LoadU64, base::Result, base::StoreU32, base::StoreU64,
      base::WipeMemory;

namespace {

using argon2::Block;
using argon2::kBlockWords;

constexpr uint32_t kVersion = 0x13;
constexpr uint32_t kSlices = 4;
constexpr uint32_t kMaxLanes = (1u << 24) - 1;
constexpr uint32_t kMaxThreads = 64;
constexpr std::size_t kBlockBytes = sizeof(Block);

struct Le32 {
  explicit Le32(uint64_t v) { StoreU32(bytes, static_cast<uint32_t>(v)); }
  HashPart part() const { return HashPart(bytes, 4); }
  uint8_t bytes[4];
};

void LoadBlock(const uint8_t* bytes, Block& block) {
  for (std::size_t i = 0; i < kBlockWords; ++i) block.v[i] = LoadU64(ByteView(bytes + 8 * i, 8));
}

void StoreBlock(const Block& block, uint8_t* bytes) {
  for (std::size_t i = 0; i < kBlockWords; ++i) StoreU64(bytes + 8 * i, block.v[i]);
}

Status Refuse(const std::string& reason) { return Fail(ErrorKind::Kdf, "argon2: " + reason); }

// The machine's physical memory in KiB, or 0 when the system does not say.
uint64_t PhysicalKiB() {
  const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size) / 1024;
}

// The bounds of RFC 9106, section 3.1, and no more memory than half of the machine's, so that a
// file cannot send the process into swap or to the OOM killer.
Status CheckParams(const Argon2Params& p, std::size_t tag_bytes) {
  for (ByteView b : {p.Password, p.Salt, p.Secret, p.AssocData}) {
    if (b.size() > UINT32_MAX) return Refuse("input longer than 4 GiB");
  }
  if (tag_bytes < 4) return Refuse("output is too short");
  if (tag_bytes > UINT32_MAX) return Refuse("output is too long");
  if (p.Salt.size() < 8) return Refuse("salt is too short");
  if (p.Passes < 1) return Refuse("time cost is too small");
  if (p.Lanes < 1) return Refuse("too few lanes");
  if (p.Lanes > kMaxLanes) return Refuse("too many lanes");
  if (p.MemoryKiB < uint64_t{8} * p.Lanes) return Refuse("memory cost is too small");
  if (const uint64_t machine = PhysicalKiB(); machine != 0 && p.MemoryKiB > machine / 2) {
    return Refuse("memory of " + std::to_string(p.MemoryKiB) + " KiB is more than half of this machine's " +
                  std::to_string(machine) + " KiB");
  }
  return {};
}

// H0 of RFC 9106, section 3.2, over every parameter and input.
void PreHash(const Argon2Params& p, std::size_t tag_bytes, uint8_t (&h0)[64]) {
  const Le32 lanes(p.Lanes), tag(tag_bytes), memory(p.MemoryKiB), passes(p.Passes), version(kVersion),
      type(p.Type == Argon2Type::D ? 0 : 2), password(p.Password.size()), salt(p.Salt.size()),
      secret(p.Secret.size()), assoc(p.AssocData.size());
  const HashPart parts[] = {lanes.part(), tag.part(),    memory.part(), passes.part(), version.part(),
                            type.part(),  password.part(), p.Password,  salt.part(),   p.Salt,
                            secret.part(), p.Secret,     assoc.part(),  p.AssocData};
  Blake2b(parts, h0);
}

// Whole segments only: the memory rounds down to a multiple of 4 blocks per lane.
uint32_t LaneBlocks(const Argon2Params& p) { return p.MemoryKiB / (kSlices * p.Lanes) * kSlices; }

// One derivation over memory of p lanes of q blocks, each lane 4 segments long.
class Derivation {
 public:
  Derivation(const Argon2Params& p, Block* memory)
      : type_(p.Type),
        passes_(p.Passes),
        lanes_(p.Lanes),
        lane_blocks_(LaneBlocks(p)),
        segment_blocks_(lane_blocks_ / kSlices),
        memory_(memory),
        compress_(argon2::ChosenCompression()) {}

  // Everything one thread does for the lanes first, first + stride, …, synchronised with the other
  // threads after each slice (barrier is null for a single thread).
  void RunLanes(uint32_t first, uint32_t stride, const uint8_t (&h0)[64], std::barrier<>* barrier) const {
    Block scratch;
    for (uint32_t lane = first; lane < lanes_; lane += stride) FirstBlocks(lane, h0);
    for (uint32_t pass = 0; pass < passes_; ++pass) {
      for (uint32_t slice = 0; slice < kSlices; ++slice) {
        for (uint32_t lane = first; lane < lanes_; lane += stride) FillSegment(pass, lane, slice, scratch);
        if (barrier != nullptr) barrier->arrive_and_wait();
      }
    }
    WipeMemory(&scratch, sizeof scratch);
  }

  // H' over the XOR of every lane's last block.
  void Tag(std::span<uint8_t> tag) const {
    Block last = At(0, lane_blocks_ - 1);
    for (uint32_t lane = 1; lane < lanes_; ++lane) {
      const Block& other = At(lane, lane_blocks_ - 1);
      for (std::size_t i = 0; i < kBlockWords; ++i) last.v[i] ^= other.v[i];
    }
    uint8_t bytes[kBlockBytes];
    StoreBlock(last, bytes);
    const HashPart parts[] = {HashPart(bytes, kBlockBytes)};
    Blake2bLong(parts, tag);
    WipeMemory(bytes, sizeof bytes);
    WipeMemory(&last, sizeof last);
  }

 private:
  // Where the derivation of the next block stands, for the hook that finds its reference early.
  struct Lookahead {
    const Derivation* derivation;
    uint32_t pass, lane, slice, index;
    const Block* reference;
  };

  std::size_t Blocks() const { return std::size_t{lanes_} * lane_blocks_; }
  Block& At(uint32_t lane, std::size_t index) const { return memory_[std::size_t{lane} * lane_blocks_ + index]; }

  void FirstBlocks(uint32_t lane, const uint8_t (&h0)[64]) const {
    uint8_t bytes[kBlockBytes];
    const Le32 lane_le(lane);
    for (uint32_t index = 0; index < 2; ++index) {
      const Le32 index_le(index);
      const HashPart parts[] = {HashPart(h0, 64), index_le.part(), lane_le.part()};
      Blake2bLong(parts, bytes);
      LoadBlock(bytes, At(lane, index));
    }
    WipeMemory(bytes, sizeof bytes);
  }

  // The reference block of block index of the segment (RFC 9106, section 3.4.1.2), from the
  // pseudo-random word that the addressing gives it.
  const Block& Reference(uint32_t pass, uint32_t lane, uint32_t slice, uint32_t index, uint64_t pseudo) const {
    // The first slice of the first pass has only its own lane to refer to.
    const uint32_t ref_lane = pass == 0 && slice == 0 ? lane : static_cast<uint32_t>((pseudo >> 32) % lanes_);
    const bool same_lane = ref_lane == lane;
    // Blocks that may be referred to: the finished segments (all of the lane but the current
    // segment after the first pass) and, in the own lane, this segment's blocks but the previous;
    // a segment's first block never refers to the other lanes' newest block.
    const uint64_t finished = pass == 0 ? uint64_t{slice} * segment_blocks_ : lane_blocks_ - segment_blocks_;
    const uint64_t area = same_lane ? finished + index - 1 : finished - (index == 0 ? 1 : 0);
    const uint64_t j1 = pseudo & 0xFFFFFFFF;
    const uint64_t relative = area - 1 - ((area * ((j1 * j1) >> 32)) >> 32);
    const uint64_t start = pass != 0 && slice != kSlices - 1 ? uint64_t{slice + 1} * segment_blocks_ : 0;
    uint64_t position = start + relative;
    if (position >= lane_blocks_) position -= lane_blocks_;
    return At(ref_lane, position);
  }

  static void PrefetchReference(void* context, uint64_t word0) {
    auto* next = static_cast<Lookahead*>(context);
    next->reference = &next->derivation->Reference(next->pass, next->lane, next->slice, next->index, word0);
    const char* bytes = reinterpret_cast<const char*>(next->reference);
    for (std::size_t offset = 0; offset < kBlockBytes; offset += 64) __builtin_prefetch(bytes + offset);
  }

  void FillSegment(uint32_t pass, uint32_t lane, uint32_t slice, Block& scratch) const {
    // Argon2id takes its references from a counter-driven stream in the first half of the first
    // pass, and from the previous block's first word everywhere else, as Argon2d does.
    const bool data_independent = type_ == Argon2Type::ID && pass == 0 && slice < kSlices / 2;
    const uint32_t first = pass == 0 && slice == 0 ? 2 : 0;
    Block addresses, input{}, zero{}, half_way;
    if (data_independent) {
      const uint64_t head[] = {pass, lane, slice, Blocks(), passes_, 2};
      std::copy(std::begin(head), std::end(head), input.v);
    }
    std::size_t position = std::size_t{slice} * segment_blocks_ + first;
    const Block* prev = &At(lane, position == 0 ? lane_blocks_ - 1 : position - 1);
    Lookahead lookahead{this, pass, lane, slice, 0, nullptr};
    for (uint32_t index = first; index < segment_blocks_; ++index, ++position) {
      const Block* ref;
      if (data_independent) {
        if (index % kBlockWords == 0 || index == first) {
          ++input.v[6];
          compress_(zero, input, half_way, scratch, false, {});
          compress_(zero, half_way, addresses, scratch, false, {});
        }
        ref = &Reference(pass, lane, slice, index, addresses.v[index % kBlockWords]);
      } else {
        ref = lookahead.reference != nullptr ? lookahead.reference : &Reference(pass, lane, slice, index, prev->v[0]);
      }
      lookahead.reference = nullptr;
      lookahead.index = index + 1;
      const bool look_ahead = !data_independent && index + 1 < segment_blocks_;
      Block& current = At(lane, position);
      compress_(*prev, *ref, current, scratch, pass > 0, look_ahead ? argon2::Word0Hook{PrefetchReference, &lookahead}
                                                                   : argon2::Word0Hook{});
      prev = &current;
    }
  }

  Argon2Type type_;
  uint32_t passes_, lanes_, lane_blocks_, segment_blocks_;
  Block* memory_;
  argon2::Compression compress_;
};

// Lane 0 on the calling thread, every other lane on a thread of its own for the whole run. A file
// may ask for up to 2^19 lanes within the memory bound; past kMaxThreads the threads take turns
// over the lanes, so such a file cannot exhaust the process's threads.
Status RunLanes(const Derivation& derivation, uint32_t lanes, const uint8_t (&h0)[64]) {
  const uint32_t threads = std::min(lanes, kMaxThreads);
  if (threads == 1) {
    derivation.RunLanes(0, 1, h0, nullptr);
    return {};
  }
  std::barrier<> barrier(threads);
  std::atomic<bool> abandoned{false};
  // The first phase only gathers the lanes, so that a thread that fails to start lets the others
  // leave before any work.
  auto run = [&](uint32_t first) {
    barrier.arrive_and_wait();
    if (!abandoned.load()) derivation.RunLanes(first, threads, h0, &barrier);
  };
  std::vector<std::thread> workers;
  std::string failure;
  try {
    workers.reserve(threads - 1);
    for (uint32_t first = 1; first < threads; ++first) workers.emplace_back(run, first);
  } catch (const std::exception& e) {
    failure = e.what();
    abandoned = true;
    for (std::size_t missing = workers.size() + 1; missing < threads; ++missing) barrier.arrive_and_drop();
  }
  run(0);
  for (std::thread& worker : workers) worker.join();
  if (abandoned) return Refuse("cannot start " + std::to_string(threads) + " threads for the lanes: " + failure);
  return {};
}

}  // namespace

Status Argon2(const Argon2Params& p, std::span<uint8_t> tag) {
  if (auto ok = CheckParams(p, tag.size()); !ok) return ok;
  uint8_t h0[64];
  PreHash(p, tag.size(), h0);
  Result<argon2::WorkMemory> memory = argon2::WorkMemory::Map(std::size_t{LaneBlocks(p)} * p.Lanes);
  if (!memory) {
    WipeMemory(h0, sizeof h0);
    return Fail(memory.error());
  }
  const Derivation derivation(p, memory->blocks());
  Status ran = RunLanes(derivation, p.Lanes, h0);
  WipeMemory(h0, sizeof h0);
  if (ran) derivation.Tag(tag);
  return ran;
}

}  // namespace kdbx::crypto
