#pragma once
// The thin platform layer: the only code that knows which build it is in. The Windows build uses
// the automation runtime; the host build has a small layer of its own with the same behaviour for
// what the component uses. Its types and status values come from platform/<build>/pal_types.h.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/guid.h"
#include "pal_types.h"

namespace zq::pal {

constexpr bool failed(Status s) {
  return s < 0;
}

// Automation strings. Allocation returns null when memory is exhausted.
Bstr alloc_text(const WideChar* chars, uint32_t length);  // chars may be null: left uninitialised
// A byte string of exactly length bytes (bytes may be null: left uninitialised). With room, the
// string also owns that many zeroed bytes after its NUL, which its length does not count.
Bstr alloc_bytes(const char* bytes, uint32_t length, uint32_t room = 0);
void free_text(Bstr text);
uint32_t text_length(Bstr text);  // in UTF-16 units; 0 for null
uint32_t byte_length(Bstr text);  // in bytes; 0 for null

// Conversion with the system narrow (ANSI) code page, over the whole given length (NULs
// included). A character the code page cannot represent becomes '?', never a look-alike. The
// narrow text owns room zeroed bytes after its NUL, as alloc_bytes gives them.
Status to_narrow(const WideChar* chars, uint32_t length, Bstr* bytes_out, uint32_t room = 0);
Status from_narrow(const char* bytes, uint32_t length, Bstr* text_out);
// As from_narrow, without every U+0020 at the start and at the end of the text that results.
Status from_narrow_trimmed(const char* bytes, uint32_t length, Bstr* text_out);

// Automation values.
Status store_text(Variant* target, Bstr text);  // releases what target held; takes text on success
void set_empty(Variant* target);                // without reading what it held
void set_int16(Variant* target, int16_t value);

// Describes a failing call to late-bound callers through the platform's error-object service;
// a description of up to description_room bytes (terminator included) is told whole.
void report_failure(const Guid& interface_id, std::string_view source,
                    std::string_view description) noexcept;

// The longest path that the platform layer names, in UTF-16 units with its terminator, and the
// bytes that it takes as UTF-8 with its terminator: at most three per unit (a surrogate pair, two
// units, takes four).
inline constexpr size_t path_units = 1024;
inline constexpr size_t path_text_room = 3 * (path_units - 1) + 1;
// A failure's description, UTF-8 with its terminator: a path and what is said around it (the
// class, method, library and entry names and the words that join them, each far shorter).
inline constexpr size_t description_room = path_text_room + 512;

// Native library loading by bare file name through the platform's standard search, and entry
// lookup by exact name.
void* load_library(const char* file_name, Status* failure);
void* find_entry(void* module, const char* entry_name);
// Whether the standard search finds the file, whether or not it loads as a library: it is looked
// at as data, so none of its code runs and nothing that it imports is looked for. With room, its
// full path as UTF-8 text cut to fit room bytes (terminator included), empty when the platform
// cannot name it.
bool find_by_standard_search(const char* file_name, char* path = nullptr, size_t room = 0) noexcept;

// The same file loaded by its full path in the component's own folder, where a shop may keep the
// two together; and that folder, ending in its separator, as UTF-8 text cut to fit room bytes
// (terminator included; path_text_room holds any), for failure descriptions.
void* load_library_beside_component(const char* file_name, Status* failure);
void component_folder(char* folder, size_t room) noexcept;

}  // namespace zq::pal
