// The per-level buffers behind EntryListReader.
#include "kdbx/entry_lists.h"

#include <iterator>
#include <new>

namespace kdbx {

namespace {

struct Buffers {
  std::vector<std::vector<Entry>> levels;
  std::size_t open = 0;
};

Buffers& Levels() {
  thread_local Buffers buffers;
  return buffers;
}

}  // namespace

EntryListReader::EntryListReader(std::vector<Entry>& into) : into_(into) {
  Buffers& b = Levels();
  if (b.levels.size() <= b.open) b.levels.emplace_back();
  level_ = b.open++;
}

EntryListReader::~EntryListReader() {
  Buffers& b = Levels();
  std::vector<Entry>& read = b.levels[level_];
  // A list that filled its room all but a little (a large one, after growing) is taken whole.
  if (into_.empty() && read.capacity() - read.size() <= read.size() / 16) {
    into_.swap(read);
    --b.open;
    return;
  }
  try {
    into_.reserve(into_.size() + read.size());
    into_.insert(into_.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
  } catch (const std::bad_alloc&) {
    // The reading fails for want of memory in any case; what was read is dropped with it.
  }
  read.clear();
  --b.open;
}

Status EntryListReader::ReadEntry(xml::XmlReader& reader) {
  Buffers& b = Levels();
  // By index: a list nested in the entry (its history) may add a level, which moves the buffers.
  const std::size_t level = b.open - 1;
  if (auto s = ReadXml(b.levels[level].emplace_back(), reader); !s) {
    b.levels[level].pop_back();
    return s;
  }
  return {};
}

}  // namespace kdbx
