// The wiping allocator's two ways of getting memory: the heap, and a mapping of its own from
// kLargeBlock bytes on.
#include "base/large_blocks.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>

#include "base/bytes.h"

namespace base {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

bool OnHugePageBoundary(const void* p) { return reinterpret_cast<uintptr_t>(p) % kHugePage == 0; }

// Whether any page of [p, p + bytes) is still mapped in this process.
bool Mapped(const void* p, std::size_t bytes) {
  std::vector<unsigned char> pages((bytes + 4095) / 4096);
  return mincore(const_cast<void*>(p), bytes, pages.data()) == 0 || errno != ENOMEM;
}

uint8_t PatternAt(std::size_t i) { return static_cast<uint8_t>(i * 7 + i / 251); }

void Fill(SecureBytes& b, std::size_t from = 0) {
  for (std::size_t i = from; i < b.size(); ++i) b[i] = PatternAt(i);
}

bool HoldsPattern(const SecureBytes& b) {
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (b[i] != PatternAt(i)) return false;
  }
  return true;
}

TEST(LargeBlockTest, SizesAroundTheThresholdAreUsableToTheirLastByte) {
  const std::size_t sizes[] = {kLargeBlock - 1,     kLargeBlock,         kLargeBlock + 1,
                               kHugePage * 3 - 1,   kHugePage * 3,       kHugePage * 3 + 4097};
  for (std::size_t size : sizes) {
    SecureBytes b(size);
    Fill(b);
    EXPECT_TRUE(HoldsPattern(b)) << size;
    EXPECT_EQ(OnHugePageBoundary(b.data()), size >= kLargeBlock) << size;
  }
}

TEST(LargeBlockTest, GrowingAndShrinkingAcrossTheThresholdKeepsTheBytes) {
  SecureBytes b(kLargeBlock / 2);
  Fill(b);
  // Growth moves the bytes from the heap into a mapping, and on into a larger one.
  for (std::size_t size : {kLargeBlock + 10, 2 * kLargeBlock + 3, 5 * kLargeBlock}) {
    const std::size_t before = b.size();
    b.resize(size);
    Fill(b, before);
    ASSERT_TRUE(HoldsPattern(b)) << size;
    EXPECT_TRUE(OnHugePageBoundary(b.data())) << size;
  }
  // Shrinking to fit gives the mapping back, whole, and the rest moves to the heap.
  const uint8_t* mapped = b.data();
  const std::size_t mapped_bytes = b.capacity();
  b.resize(100);
  b.shrink_to_fit();
  EXPECT_TRUE(HoldsPattern(b));
  EXPECT_FALSE(Mapped(mapped, mapped_bytes));
}

TEST(LargeBlockTest, FreeingUnmapsTheWholeBlock) {
  for (std::size_t size : {kLargeBlock, kLargeBlock + 1, 7 * kHugePage + 12345}) {
    WipingAllocator<uint8_t> alloc;
    uint8_t* p = alloc.allocate(size);
    p[0] = 1;
    p[size - 1] = 1;
    ASSERT_TRUE(Mapped(p, size));
    alloc.deallocate(p, size);
    EXPECT_FALSE(Mapped(p, size)) << size;
  }
}

TEST(LargeBlockTest, HeapBuffersAreWipedBeforeTheHeapTakesThemBack) {
  // The heap hands a chunk just freed to the next request of its size; under a sanitizer, which
  // keeps freed chunks aside, there is nothing to look at.
  constexpr std::size_t kSize = 4000;
  WipingAllocator<uint8_t> alloc;
  uint8_t* p = alloc.allocate(kSize);
  for (std::size_t i = 0; i < kSize; ++i) p[i] = 0xA5;
  alloc.deallocate(p, kSize);
  uint8_t* again = alloc.allocate(kSize);
  if (again == p) {
    // The heap's own bookkeeping sits in the first bytes of a free chunk.
    std::size_t left = 0;
    for (std::size_t i = 32; i < kSize; ++i) left += again[i] == 0xA5;
    EXPECT_EQ(left, 0u);
  }
  alloc.deallocate(again, kSize);
}

TEST(LargeBlockTest, MappingsAreAlignedAndRefusalsReported) {
  void* block = MapLargeBlock(3 * kHugePage + 1);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(OnHugePageBoundary(block));
  UnmapLargeBlock(block, 3 * kHugePage + 1);
  EXPECT_FALSE(Mapped(block, 3 * kHugePage + 1));
  errno = 0;
  EXPECT_EQ(MapLargeBlock(SIZE_MAX - 4096), nullptr);
  EXPECT_EQ(errno, ENOMEM);
}

}  // namespace
}  // namespace base
