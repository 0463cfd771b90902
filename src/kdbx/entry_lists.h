// Reading a group's or a history's Entry children into a list of exactly their number.
#pragma once

#include <vector>

#include "kdbx/entry.h"

namespace kdbx {

// While one is alive, the Entry elements that ReadEntry reads are collected in a buffer of its
// nesting level, whose room is kept from one list to the next; its end moves them into the list
// in one step, in their order, or hands the buffer over whole when it has next to no room left.
// Growing each list as it was read moved a quarter more entries and left up to half of their
// room unused. Lists nest as their elements do.
class EntryListReader {
 public:
  explicit EntryListReader(std::vector<Entry>& into);
  ~EntryListReader();
  EntryListReader(const EntryListReader&) = delete;
  EntryListReader& operator=(const EntryListReader&) = delete;

  // Reads one Entry element into the innermost list being read; one that fails is not kept.
  static Status ReadEntry(xml::XmlReader& reader);

 private:
  std::vector<Entry>& into_;
  std::size_t level_;
};

}  // namespace kdbx
