// dlopen and dlsym, once for a whole table of symbols.
#include "util/dynamic_library.h"

#include <dlfcn.h>

namespace util {

void* OpenLibrary(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (void* library = dlopen(name, RTLD_LAZY)) return library;
  }
  return nullptr;
}

void* OpenX11() { return OpenLibrary({"libX11.so.6", "libX11.so"}); }

bool ResolveSymbols(void* library, std::initializer_list<SymbolSlot> slots) {
  bool all = true;
  for (const SymbolSlot& s : slots) {
    *s.slot = dlsym(library, s.name);
    all = all && *s.slot != nullptr;
  }
  return all;
}

}  // namespace util
