/*
 * Gives the checks a common place to read files, collect report lines and decide whether a file is
 * the component. Raw bytes pass through one cache, from which PE images and manifests are parsed
 * anew at each call. The test of the component builds on that image and compares its product name
 * and type library with the identities compiled into the zq headers.
 */
#include "inspection.h"

#include <utility>

#include "core/registry_entries.h"
#include "type_library.h"

namespace zqcheck {

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

std::string joined(const std::vector<std::string>& items, const char* separator) {
  std::string out;
  // The separator goes before an item only once out holds text, so {"a", "b"} with ", " gives "a,
  // b" and an empty list gives an empty string.
  for (const std::string& item : items) out += (out.empty() ? "" : separator) + item;
  return out;
}

void Inspection::add(const char* area, Status status, std::string message, std::string fix) {
  report.checks.push_back({area, status, std::move(message), std::move(fix)});
}

const std::vector<uint8_t>* Inspection::file(const std::string& path) {
  // A failed read stays in the map as a null pointer, so the same path is not read again. The key
  // is the path as spelled.
  auto [at, inserted] = files_.try_emplace(path);
  if (inserted) {
    std::optional<std::vector<uint8_t>> bytes = system.read_file(path);
    if (bytes) at->second = std::make_unique<std::vector<uint8_t>>(std::move(*bytes));
  }
  return at->second.get();
}

// The image keeps a view of the cached bytes, not a copy, so it must not outlive this Inspection.
std::optional<PeImage> Inspection::image(const std::string& path) {
  const std::vector<uint8_t>* bytes = file(path);
  if (bytes == nullptr) return std::nullopt;
  return PeImage::read(*bytes);
}

std::optional<Manifest> Inspection::manifest_file(const std::string& path) {
  const std::vector<uint8_t>* bytes = file(path);
  if (bytes == nullptr) return std::nullopt;
  return read_manifest(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

std::vector<std::string> Inspection::component_problems(const std::string& path,
                                                        std::string& what) {
  // The two early returns leave what untouched; later findings accumulate, so one call can report
  // several problems.
  if (!system.file_exists(path)) return {"does not exist"};
  const std::optional<PeImage> pe = image(path);
  if (!pe) return {"is not a Windows program file"};
  std::vector<std::string> problems;
  if (pe->machine() != machine_i386)
    problems.push_back("is a " + machine_name(pe->machine()) + " file, not a 32-bit one");
  if (!pe->is_dll()) problems.push_back("is not a library");
  if (!pe->exports_name("DllGetClassObject"))
    problems.push_back("does not export DllGetClassObject");
  const std::optional<std::string> product = pe->version_string("ProductName");
  // An absent product name compares unequal too, and is then reported as "not named".
  if (product != std::string(zq::library_name))
    problems.push_back("is not ZarpenQuintor (its product is " +
                       quoted(product.value_or("not named")) + ")");
  const std::optional<Bytes> library = pe->resource(type_library_resource, 1);
  const std::optional<LibraryIdentity> identity =
      library ? read_type_library(*library) : std::nullopt;
  // The id and both version numbers must match exactly; the right id with another minor version is
  // still a problem.
  if (!identity)
    problems.push_back("holds no type library");
  else if (!(identity->id == zq::library_id) ||
           identity->version.major != zq::library_version.major ||
           identity->version.minor != zq::library_version.minor)
    problems.push_back("holds another type library (" + zq::registry::text_of(identity->id) + " " +
                       std::to_string(identity->version.major) + "." +
                       std::to_string(identity->version.minor) + ")");
  const std::optional<FileVersion> version = pe->file_version();
  // Only the file version is taken from the file here; the rest is fixed text, so the description
  // holds only when problems is empty.
  what = "a 32-bit DLL of ZarpenQuintor, version " +
         (version ? version_text(*version) : std::string("unknown")) + ", type library " +
         zq::registry::text_of(zq::library_id) + " " + zq::registry::library_version_text();
  return problems;
}

}  // namespace zqcheck
