// Native library loading, a unit of its own so that the unit tests can put a table of their entries
// in its place while everything else of the platform layer stays the real one.

#include "core/pal.h"

namespace zq::pal {

void* load_library(const char* file_name, Status* failure) {
  HMODULE module = LoadLibraryA(file_name);
  if (module == nullptr) *failure = HRESULT_FROM_WIN32(GetLastError());
  return reinterpret_cast<void*>(module);
}

void* find_entry(void* module, const char* entry_name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), entry_name));
}

}  // namespace zq::pal
