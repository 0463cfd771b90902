// One large secret in pages of its own: the inflated payload of a database.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace base {

// Fresh pages read as zeros without a pass over them, growing moves page tables instead of copying
// the bytes, and a reader that is done with a prefix gives those pages back while it goes on: a
// document of 100 MB need not stay whole in memory beside the records read from it. Every byte
// still held is wiped when the buffer is freed or shrunk; released pages are wiped first.
class SecurePages {
 public:
  SecurePages() = default;
  // Throws std::bad_alloc when the memory cannot be had, as a vector would.
  explicit SecurePages(std::size_t size) { resize(size); }
  SecurePages(std::span<const uint8_t> bytes);
  ~SecurePages();
  SecurePages(SecurePages&& other) noexcept;
  SecurePages& operator=(SecurePages&& other) noexcept;
  SecurePages(const SecurePages&) = delete;
  SecurePages& operator=(const SecurePages&) = delete;

  uint8_t* data() { return base_; }
  const uint8_t* data() const { return base_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const uint8_t* begin() const { return base_; }
  const uint8_t* end() const { return base_ + size_; }
  // The room mapped: whole pages, never more than the size needs.
  std::size_t capacity() const { return mapped_; }
  // New bytes are zero. Throws std::bad_alloc when growing fails; the content is then unchanged.
  void resize(std::size_t size);
  operator std::span<const uint8_t>() const { return {base_, size_}; }

  // Wipes the whole pages that lie entirely below offset (counted from data()) and gives them
  // back; they read as zeros afterwards. Offsets at or below an earlier release do nothing.
  void ReleaseBelow(std::size_t offset);
  // Wipes every byte still held, keeping the pages.
  void Wipe();
  // Brings in the pages of the first n bytes in one call, ahead of writing them: cheaper than a
  // page fault for each. Nothing on a kernel without MADV_POPULATE_WRITE.
  void Prefault(std::size_t n);

 private:
  void Free();

  uint8_t* base_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;    // whole pages
  std::size_t released_ = 0;  // the prefix already wiped and given back, whole pages
};

inline std::string_view AsText(const SecurePages& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace base
