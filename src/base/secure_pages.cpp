// Pages mapped for one secret, wiped before they go back to the system.
#include "base/secure_pages.h"

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <utility>

namespace base {

namespace {

std::size_t PageSize() {
  static const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

std::size_t WholePages(std::size_t n) { return (n + PageSize() - 1) / PageSize() * PageSize(); }

// Wipes [from, to) of a mapping that starts at base, page by page where a page is resident: one
// never touched holds nothing, and writing zeros to it would only bring it in (an inflation whose
// trailer overstated leaves hundreds of MiB so).
void WipeResident(uint8_t* base, std::size_t from, std::size_t to) {
  if (from >= to) return;
  const std::size_t page = PageSize();
  const std::size_t first = from / page;
  const std::size_t last = (to - 1) / page;
  unsigned char state[256];
  for (std::size_t p = first; p <= last;) {
    const std::size_t n = std::min<std::size_t>(sizeof state, last - p + 1);
    const bool known = mincore(base + p * page, n * page, state) == 0;
    for (std::size_t i = 0; i < n; ++i, ++p) {
      if (known && !(state[i] & 1)) continue;
      const std::size_t lo = std::max(from, p * page), hi = std::min(to, (p + 1) * page);
      explicit_bzero(base + lo, hi - lo);
    }
  }
}

}  // namespace

SecurePages::SecurePages(std::span<const uint8_t> bytes) {
  resize(bytes.size());
  if (!bytes.empty()) memcpy(base_, bytes.data(), bytes.size());
}

SecurePages::~SecurePages() { Free(); }

SecurePages::SecurePages(SecurePages&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)),
      released_(std::exchange(other.released_, 0)) {}

SecurePages& SecurePages::operator=(SecurePages&& other) noexcept {
  if (this != &other) {
    Free();
    base_ = std::exchange(other.base_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
    released_ = std::exchange(other.released_, 0);
  }
  return *this;
}

void SecurePages::resize(std::size_t size) {
  if (size == 0) {
    Free();
    return;
  }
  const std::size_t need = WholePages(size);
  if (need > mapped_) {
    void* grown = base_ == nullptr
                      ? mmap(nullptr, need, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                      : mremap(base_, mapped_, need, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) throw std::bad_alloc();
    base_ = static_cast<uint8_t*>(grown);
    mapped_ = need;
  } else if (size < size_) {
    // What is cut off is wiped, so the bytes beyond the size stay zero for a later growth.
    WipeResident(base_, std::max(size, released_), size_);
    if (need < mapped_) {
      munmap(base_ + need, mapped_ - need);
      mapped_ = need;
      released_ = std::min(released_, need);
    }
  }
  size_ = size;
}

void SecurePages::ReleaseBelow(std::size_t offset) {
  const std::size_t upto = std::min(offset, size_) / PageSize() * PageSize();
  if (upto <= released_) return;
  explicit_bzero(base_ + released_, upto - released_);
  // Private anonymous pages given back read as zeros; should the call fail, they stay, wiped.
  madvise(base_ + released_, upto - released_, MADV_DONTNEED);
  released_ = upto;
}

void SecurePages::Wipe() { WipeResident(base_, released_, size_); }

void SecurePages::Prefault(std::size_t n) {
  const std::size_t upto = WholePages(std::min(n, size_));
#ifdef MADV_POPULATE_WRITE
  if (upto > released_) madvise(base_ + released_, upto - released_, MADV_POPULATE_WRITE);
#endif
}

void SecurePages::Free() {
  if (base_ == nullptr) return;
  Wipe();
  munmap(base_, mapped_);
  base_ = nullptr;
  size_ = mapped_ = released_ = 0;
}

}  // namespace base
