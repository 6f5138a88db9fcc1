#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/platform/pal_testing.h"

namespace zq::pal {
namespace {

// Fault injection is global rather than per thread so that a test can fail an allocation made
// anywhere in a call; tests that use it run single-threaded.
std::atomic<uint32_t> allocations{0};
std::atomic<uint32_t> failing_allocation{0};
std::atomic<int64_t> live{0};

thread_local uint32_t system_error = 0;
thread_local testing::ReportedFailure reported;

struct Header {
  uint32_t byte_length;
};

bool allocation_allowed() {
  uint32_t n = ++allocations;
  return n != failing_allocation.load();
}

// Same layout as the platform's strings: a 32-bit byte count, the bytes, then two NUL bytes;
// with room, that many more zeroed bytes that the count leaves out.
Bstr allocate(const void* data, uint32_t bytes, uint32_t room = 0) {
  if (!allocation_allowed()) return nullptr;
  const size_t extra = room == 0 ? 0 : size_t{room} + 1;
  auto* block = static_cast<unsigned char*>(std::malloc(sizeof(Header) + bytes + extra + 2));
  if (block == nullptr) return nullptr;
  Header h{bytes};
  std::memcpy(block, &h, sizeof h);
  unsigned char* payload = block + sizeof(Header);
  if (data != nullptr)
    std::memcpy(payload, data, bytes);
  else
    std::memset(payload, 0, bytes);
  std::memset(payload + bytes, 0, extra + 2);
  ++live;
  return reinterpret_cast<Bstr>(payload);
}

unsigned char* block_of(Bstr text) {
  return reinterpret_cast<unsigned char*>(text) - sizeof(Header);
}

// The host's narrow code page is Windows-1252.
constexpr char16_t cp1252_high[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char narrow_char(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (unsigned i = 0; i < 32; ++i)
    if (cp1252_high[i] == c) return static_cast<char>(0x80 + i);
  return '?';
}

char16_t wide_char(unsigned char b) {
  return b >= 0x80 && b < 0xA0 ? cp1252_high[b - 0x80] : static_cast<char16_t>(b);
}

// The types the platform's variant services clear (whatever the payload): the base types below
// void but the unused 15, records and class identifiers; by reference or as arrays only those
// that carry a value; never vectors or anything with the reserved flag.
bool clearable(uint16_t vt) {
  constexpr uint16_t base_type_mask = 0x0FFF;
  constexpr uint16_t unused_type = 15;
  if ((vt & (vt_vector | vt_reserved)) != 0) return false;
  const uint16_t base = vt & base_type_mask;
  const bool known =
      (base < vt_void && base != unused_type) || base == vt_record || base == vt_clsid;
  const bool indirect = (vt & (vt_byref | vt_array)) != 0;
  return known && !(indirect && base <= vt_null);
}

}  // namespace

Bstr alloc_text(const WideChar* chars, uint32_t length) {
  return allocate(chars, length * static_cast<uint32_t>(sizeof(WideChar)));
}

Bstr alloc_bytes(const char* bytes, uint32_t length, uint32_t room) {
  return allocate(bytes, length, room);
}

void free_text(Bstr text) {
  if (text == nullptr) return;
  --live;
  std::free(block_of(text));
}

uint32_t byte_length(Bstr text) {
  if (text == nullptr) return 0;
  Header h;
  std::memcpy(&h, block_of(text), sizeof h);
  return h.byte_length;
}

uint32_t text_length(Bstr text) {
  return byte_length(text) / sizeof(WideChar);
}

Status to_narrow(const WideChar* chars, uint32_t length, Bstr* bytes_out, uint32_t room) {
  std::string narrow;
  narrow.reserve(length);
  for (uint32_t i = 0; i < length; ++i) narrow.push_back(narrow_char(chars[i]));
  *bytes_out = alloc_bytes(narrow.data(), static_cast<uint32_t>(narrow.size()), room);
  return *bytes_out ? status_ok : status_out_of_memory;
}

Status from_narrow(const char* bytes, uint32_t length, Bstr* text_out) {
  *text_out = alloc_text(nullptr, length);
  if (*text_out == nullptr) return status_out_of_memory;
  for (uint32_t i = 0; i < length; ++i)
    (*text_out)[i] = wide_char(static_cast<unsigned char>(bytes[i]));
  return status_ok;
}

Status from_narrow_trimmed(const char* bytes, uint32_t length, Bstr* text_out) {
  // In Windows-1252 only the byte 0x20 is U+0020.
  uint32_t begin = 0;
  while (begin < length && bytes[begin] == ' ') ++begin;
  while (length > begin && bytes[length - 1] == ' ') --length;
  return from_narrow(bytes + begin, length - begin, text_out);
}

Status store_text(Variant* target, Bstr text) {
  if (!clearable(target->vt)) return status_bad_variant_type;
  // The host has no objects, arrays or records to release; a text held by reference is not ours.
  if (target->vt == vt_bstr) free_text(target->bstrVal);
  target->vt = vt_bstr;
  target->bstrVal = text;
  return status_ok;
}

void set_empty(Variant* target) {
  target->vt = vt_empty;
}

void set_int16(Variant* target, int16_t value) {
  target->vt = vt_i2;
  target->iVal = value;
}

uint32_t last_error() {
  return system_error;
}
void set_last_error(uint32_t value) {
  system_error = value;
}

void report_failure(const Guid& interface_id, std::string_view source,
                    std::string_view description) noexcept {
  reported.interface_id = interface_id;
  reported.source = source;
  reported.description = description;
}

namespace testing {

void fail_allocation(uint32_t n) {
  allocations = 0;
  failing_allocation = n;
}
uint32_t allocations_made() {
  return allocations;
}
int64_t live_strings() {
  return live;
}
void set_system_error(uint32_t value) {
  system_error = value;
}
uint32_t system_error_now() {
  return system_error;
}
const ReportedFailure& last_reported_failure() {
  return reported;
}

}  // namespace testing
}  // namespace zq::pal
