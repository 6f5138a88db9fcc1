#pragma once
// The stand-in device library in the host build: host tests install it as the library that the
// platform layer finds under the native library's file name, script its answers and read back
// what each entry received.

#include <string>
#include <string_view>
#include <vector>

#include "standin_core.h"

namespace zq::standin {

// Makes pal::load_library find the stand-in under the native library's file name.
void install();

// Replaces the rules (see Standin::set_script); throws ScriptError.
void script(std::string_view rules);

// One line per call since the last reset, oldest first.
std::vector<std::string> records();

// No rules, no records.
void reset();

// The address of the entry exported under exactly this name, or null.
void* entry_address(const char* entry_name);

}  // namespace zq::standin
