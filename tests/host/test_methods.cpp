/*
 * Plays the native side of the calls the tests make. An entry starts a fresh recording, copies its
 * arguments into it, then hands over to the test's script, which may write into the buffers and
 * sets the return value. Recording and script are shared globals without a lock, so a test sets
 * the script before calling and resets between tests.
 */
#include "test_methods.h"

#include <algorithm>
#include <cstring>

namespace zq::test {
namespace {

Received received_now;
NativeScript script_now;

// Runs last in an entry, so the recorded texts show the input as it was before the script wrote
// over it. The return value is read after the action, which may therefore still change it.
int32_t finish(std::initializer_list<char*> buffers) {
  received_now.buffers.assign(buffers);
  if (script_now.act) script_now.act(received_now);
  return script_now.returns;
}

// Only the call count survives: after a third call, calls is 3 and nothing else of the second
// remains.
void begin() {
  Received fresh;
  fresh.calls = received_now.calls + 1;
  received_now = fresh;
}

// The entries take their arguments as the device library's do: on 32-bit Windows the callee
// removes them, and the frame calls through a pointer of that convention.
int32_t ZQ_STDCALL noArgs() {
  begin();
  return finish({});
}

int32_t ZQ_STDCALL scalars(char* a, int16_t b, int16_t c, int16_t d, int16_t* e) {
  begin();
  received_now.texts = {bytes_of(a)};
  received_now.ints = {b, c, d};
  // Kept as an address and not read here; the action can write through it during the call.
  received_now.int_address = e;
  return finish({a});
}

int32_t ZQ_STDCALL outTexts(int16_t index, char* out, char* raw) {
  begin();
  received_now.ints = {index};
  received_now.texts = {bytes_of(out), bytes_of(raw)};
  return finish({out, raw});
}

int32_t ZQ_STDCALL longOut(char* index, char* info) {
  begin();
  received_now.texts = {bytes_of(index), bytes_of(info)};
  return finish({index, info});
}

int32_t ZQ_STDCALL refTexts(char* x, char* y) {
  begin();
  received_now.texts = {bytes_of(x), bytes_of(y)};
  return finish({x, y});
}

int32_t ZQ_STDCALL refAddress(char** origem, char* b, char* c) {
  begin();
  // The cell itself must not be null, as it is read here; a null text inside it is recorded as
  // <null>.
  received_now.texts = {bytes_of(*origem), bytes_of(b), bytes_of(c)};
  received_now.cell = origem;
  return finish({*origem, b, c});
}

int32_t ZQ_STDCALL variantResult() {
  begin();
  return finish({});
}

int32_t variantWithPointer(int16_t a) {
  begin();
  received_now.ints = {a};
  return finish({});
}

int32_t answers(char** origem, char* x, char* dados) {
  begin();
  received_now.texts = {bytes_of(*origem), bytes_of(x), bytes_of(dados)};
  received_now.cell = origem;
  return finish({*origem, x, dados});
}

struct Entry {
  const char* name;
  void* address;
};

// The casts erase the signatures, so the compiler cannot check an entry against its descriptors in
// TEST_methods: change both together.
const Entry entries[] = {
    {"noArgs_Test", reinterpret_cast<void*>(&noArgs)},
    {"scalars_Test", reinterpret_cast<void*>(&scalars)},
    {"outTexts_Test", reinterpret_cast<void*>(&outTexts)},
    {"longOut_Test", reinterpret_cast<void*>(&longOut)},
    {"refTexts_Test", reinterpret_cast<void*>(&refTexts)},
    {"refAddress_Test", reinterpret_cast<void*>(&refAddress)},
    {"variantResult_Test", reinterpret_cast<void*>(&variantResult)},
    {"variantWithPointer_Test", reinterpret_cast<void*>(&variantWithPointer)},
    {"answers_Test", reinterpret_cast<void*>(&answers)},
};

}  // namespace

Received& received() {
  return received_now;
}
NativeScript& script() {
  return script_now;
}

void provide_test_library(std::vector<std::string> missing) {
  // The list is captured by value because lookups happen after this function has returned.
  pal::testing::provide_library(native_library_file, [missing](const char* name) -> void* {
    if (std::find(missing.begin(), missing.end(), name) != missing.end()) return nullptr;
    for (const Entry& e : entries)
      if (std::strcmp(e.name, name) == 0) return e.address;
    return nullptr;
  });
}

void reset_test_library() {
  pal::testing::remove_library();
  pal::testing::place_component(pal::testing::substitute_component_folder);
  // A binding left from an earlier test would keep its cached address, and the next library would
  // not be asked.
  forget_bindings_for_testing(bindings_of<TEST_class>);
  received_now = Received{};
  script_now = NativeScript{};
}

std::string bytes_of(const char* narrow_copy) {
  if (narrow_copy == nullptr) return "<null>";
  auto* text = reinterpret_cast<pal::Bstr>(const_cast<char*>(narrow_copy));
  // The length comes from the string's own prefix, so embedded NULs are kept; a plain char array
  // must not be passed.
  const uint32_t length = pal::byte_length(text);
  std::string bytes(narrow_copy, length);
  if (narrow_copy[length] != '\0') bytes += "<no NUL>";
  return bytes;
}

UniqueText text(std::u16string_view chars) {
  UniqueText made(pal::alloc_text(nullptr, static_cast<uint32_t>(chars.size())));
  // A failed allocation comes back as an empty holder.
  if (made.get() != nullptr) std::ranges::copy(chars, made.get());
  return made;
}

std::u16string chars_of(pal::Bstr text) {
  return std::u16string(text, text + pal::text_length(text));
}

}  // namespace zq::test
