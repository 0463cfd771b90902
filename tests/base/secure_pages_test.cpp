// The page buffer of the inflated payload: zero where nothing was written, content kept when it
// grows, wiped where it is cut or released.
#include "base/secure_pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace base {
namespace {

bool AllZero(const uint8_t* p, std::size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

TEST(SecurePagesTest, GrowsKeepingItsBytesAndShrinksWipingWhatIsCut) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  SecurePages b(10);
  EXPECT_EQ(b.capacity(), page);
  EXPECT_TRUE(AllZero(b.data(), b.size()));
  memcpy(b.data(), "0123456789", 10);
  // Far beyond the first mapping, so that it moves.
  b.resize(64 * page + 3);
  EXPECT_EQ(AsText(b).substr(0, 10), "0123456789");
  EXPECT_TRUE(AllZero(b.data() + 10, b.size() - 10));
  EXPECT_EQ(b.capacity(), 65 * page);
  memset(b.data(), 'x', b.size());
  b.resize(5);
  EXPECT_EQ(b.capacity(), page);
  EXPECT_EQ(AsText(b), "xxxxx");
  // The bytes cut off within the kept page read as zeros when it grows again.
  b.resize(page);
  EXPECT_TRUE(AllZero(b.data() + 5, page - 5));
  b.resize(0);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.data(), nullptr);
}

TEST(SecurePagesTest, ReleasedPagesAreWipedAndTheRestKept) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::string text(5 * page + 100, 's');
  SecurePages b{std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())};
  ASSERT_EQ(AsText(b), text);
  // Only whole pages below the offset go.
  b.ReleaseBelow(2 * page + 10);
  EXPECT_TRUE(AllZero(b.data(), 2 * page));
  EXPECT_EQ(AsText(b).substr(2 * page), text.substr(2 * page));
  // An earlier offset gives nothing back again; a later one goes on from the last.
  b.ReleaseBelow(page);
  EXPECT_EQ(AsText(b).substr(2 * page), text.substr(2 * page));
  b.ReleaseBelow(b.size() + page);
  EXPECT_TRUE(AllZero(b.data(), 5 * page));
  EXPECT_EQ(AsText(b).substr(5 * page), std::string(100, 's'));
  b.Wipe();
  EXPECT_TRUE(AllZero(b.data(), b.size()));
  // Moved from, the source holds nothing.
  SecurePages moved = std::move(b);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(moved.size(), text.size());
}

// Memory's high-water mark of this process, in KiB.
long PeakKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// An inflation whose trailer overstated maps far more than it writes: cutting that room back must
// not bring the pages never written into memory to wipe them.
TEST(SecurePagesTest, RoomNeverWrittenIsNotBroughtInToBeWiped) {
  const long before = PeakKib();
  ASSERT_GT(before, 0);
  SecurePages b(std::size_t{512} << 20);
  memset(b.data(), 's', 1 << 20);
  b.resize(1 << 20);
  EXPECT_EQ(b.capacity(), std::size_t{1} << 20);
  EXPECT_LT(PeakKib() - before, 64 * 1024);
  b.Wipe();
  EXPECT_TRUE(AllZero(b.data(), b.size()));
}

// Brought in ahead: the pages of the first bytes only, still zero, and none after a release.
TEST(SecurePagesTest, PrefaultBringsInOnlyThePagesAsked) {
#ifndef MADV_POPULATE_WRITE
  GTEST_SKIP() << "no MADV_POPULATE_WRITE";
#endif
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  SecurePages b(64 * page);
  auto resident = [&] {
    std::vector<unsigned char> state(64);
    EXPECT_EQ(mincore(b.data(), 64 * page, state.data()), 0);
    std::size_t n = 0;
    for (unsigned char s : state) n += s & 1;
    return n;
  };
  ASSERT_EQ(resident(), 0u);
  b.Prefault(10 * page + 1);  // a part of a page counts whole
  EXPECT_EQ(resident(), 11u);
  EXPECT_TRUE(AllZero(b.data(), 11 * page));  // reading the rest would map the zero page there
  b.ReleaseBelow(20 * page);
  b.Prefault(30 * page);
  EXPECT_EQ(resident(), 10u);  // pages 20 to 29; released ones stay given back
  b.Prefault(1000 * page);     // never beyond the size
  EXPECT_EQ(resident(), 44u);
}

}  // namespace
}  // namespace base
