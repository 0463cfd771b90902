// Shared libraries loaded at run time, for the clipboard owners: only a session that needs one
// pays for loading it, and a machine without it still runs the program.
#pragma once

#include <initializer_list>

namespace util {

struct SymbolSlot {
  const char* name;
  void** slot;  // where the symbol's address goes
};

// The first of the named libraries that loads (lazy binding), or nullptr; it stays loaded.
void* OpenLibrary(std::initializer_list<const char*> names);
// libX11, by its run-time name first: desktops without the X development package have no other.
void* OpenX11();
// Looks each symbol up into its slot; false when any is missing.
bool ResolveSymbols(void* library, std::initializer_list<SymbolSlot> slots);

}  // namespace util
