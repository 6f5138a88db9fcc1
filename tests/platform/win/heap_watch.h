#pragma once
// What the task allocator's spy knows of the strings of a test client under Wine, whose string
// services silently skip a block that is not live: there, a text freed twice or freed under its
// owner shows nothing by itself.

#include <cstdint>

#include "core/pal.h"

namespace zq::pal::testing {

// From now on, freed string blocks are kept from reuse and live ones are known by address.
void watch_heap();
// Whether the text's block is allocated and not freed; only for texts made after watch_heap.
bool is_live_text(Bstr text);
// Frees of a block that had been freed already, in the process so far.
uint64_t frees_of_freed_blocks();

}  // namespace zq::pal::testing
