// Writes the resource script part that carries each class's interface identifiers, the earlier
// ones oldest first and then the current one, as resource _IID_<CLASS> number 1: a 32-bit byte
// count followed by the identifiers in the platform's GUID memory layout.
//   make_iid_lists <output .rc file>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/com/identifiers.h"

namespace {

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::vector<uint8_t> resource_bytes(std::span<const GUID> ids) {
  const uint32_t count = static_cast<uint32_t>(ids.size() * sizeof(GUID));
  std::vector<uint8_t> bytes(sizeof count + count);
  std::memcpy(bytes.data(), &count, sizeof count);
  std::memcpy(bytes.data() + sizeof count, ids.data(), count);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_iid_lists <output .rc file>\n");
    return 2;
  }
  std::unique_ptr<std::FILE, CloseFile> out(std::fopen(argv[1], "w"));
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  for (size_t i = 0; i < zq::com::class_count; ++i) {
    std::fprintf(out.get(), "1 _IID_");
    for (char ch : zq::component_classes[i]->identity.name)
      std::fputc(std::toupper(static_cast<unsigned char>(ch)), out.get());
    std::fprintf(out.get(), "\nBEGIN\n");
    // Plain numbers of a resource script are 16-bit words; the sizes here are all even.
    const std::vector<uint8_t> bytes = resource_bytes(zq::com::class_interface_ids[i]);
    for (size_t at = 0; at < bytes.size(); at += 2)
      std::fprintf(out.get(), "%s0x%04X", at % 16 == 0 ? (at == 0 ? "  " : ",\n  ") : ", ",
                   bytes[at] | bytes[at + 1] << 8);
    std::fprintf(out.get(), "\nEND\n");
  }
  return std::ferror(out.get()) ? 1 : 0;
}
