#include "core/com/registration.h"

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/com/code_page_spelling.h"
#include "core/com/com_ptr.h"
#include "core/com/identifiers.h"
#include "core/com/module.h"
#include "core/registry_entries.h"

namespace zq::com {
namespace {

// Identity texts are ASCII; the registry is written wide so that any path of the module survives.
std::wstring wide(std::string_view ascii) {
  return std::wstring(ascii.begin(), ascii.end());
}

REGSAM access_to(registry::View view) {
  return view == registry::View::sixty_four ? KEY_WOW64_64KEY : 0;
}

class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() {
    if (handle_ != nullptr) RegCloseKey(handle_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  LSTATUS create(const std::wstring& path, registry::View view) {
    return RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_SET_VALUE | access_to(view), nullptr, &handle_, nullptr);
  }

  // An empty name sets the key's default value.
  LSTATUS set_text(const std::wstring& name, const std::wstring& text) {
    return RegSetValueExW(handle_, name.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }

 private:
  HKEY handle_ = nullptr;
};

// Writes the entry's value, or, for an entry that holds the component file's path, the path given.
HRESULT write(const registry::Entry& entry, const std::wstring& component_file) {
  RegistryKey key;
  LSTATUS s = key.create(wide(entry.key), entry.view);
  if (s == ERROR_SUCCESS)
    s = key.set_text(wide(entry.value_name != nullptr ? entry.value_name : ""),
                     entry.holds == registry::Holds::text ? wide(entry.text) : component_file);
  return HRESULT_FROM_WIN32(s);
}

HRESULT write_all(const std::vector<registry::Entry>& entries, const std::wstring& module) {
  for (const registry::Entry& entry : entries) {
    const HRESULT hr = write(entry, module);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT gone_or_failed(LSTATUS s) {
  return s == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(s);
}

// A tree that is already gone counts as removed.
HRESULT delete_tree(const std::string& key) {
  return gone_or_failed(RegDeleteTreeW(HKEY_CLASSES_ROOT, wide(key).c_str()));
}

// The application identifier's key holds values only.
HRESULT delete_application_key() {
  return gone_or_failed(RegDeleteKeyExW(HKEY_CLASSES_ROOT,
                                        wide(registry::application_key()).c_str(),
                                        access_to(registry::View::sixty_four), 0));
}

// The same marshaler reads the location through the ANSI code page: a path that the code page
// cannot spell is given in its short form, which it can.
HRESULT location_for_marshaler(const std::wstring& module, std::wstring& location) {
  if (code_page_spells(GetACP(), module)) {
    location = module;
    return S_OK;
  }
  const DWORD room = GetShortPathNameW(module.c_str(), nullptr, 0);
  if (room == 0) return HRESULT_FROM_WIN32(GetLastError());
  location.resize(room);
  const DWORD length = GetShortPathNameW(module.c_str(), location.data(), room);
  if (length == 0) return HRESULT_FROM_WIN32(GetLastError());
  // A length beyond the room is the size that a path renamed meanwhile needs.
  if (length >= room) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  location.resize(length);
  return S_OK;
}

// A 64-bit client's proxies of the dual interfaces need the interface keys in the 64-bit view and
// the library's key, which is one for both views. The platform's registration of a 32-bit library
// on 64-bit Windows files the interface keys in both views, and its removal takes both.
HRESULT register_type_library(std::wstring& module) {
  // Registered with the module's own path: the platform's resolved form of it may differ.
  ComPtr<ITypeLib> library;
  HRESULT hr = LoadTypeLibEx(module.c_str(), REGKIND_NONE, library.put());
  if (SUCCEEDED(hr)) hr = RegisterTypeLib(library.get(), module.data(), nullptr);
  std::wstring location;
  if (SUCCEEDED(hr)) hr = location_for_marshaler(module, location);
  if (SUCCEEDED(hr)) hr = write(registry::marshaler_location_entry(), location);
  return hr;
}

// Unregistering a library that is not registered fails on some platforms, though there is
// nothing to remove.
bool type_library_registered() {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, wide(registry::library_version_key()).c_str(), 0, KEY_READ,
                    &handle) != ERROR_SUCCESS)
    return false;
  RegCloseKey(handle);
  return true;
}

// Our locale goes first: the platform removes the library's version and library keys only when no
// locale but its own is left below them.
HRESULT unregister_type_library() {
  if (!type_library_registered()) return S_OK;
  const HRESULT ours = delete_tree(registry::locale_neutral_key());
  const HRESULT platform = UnRegisterTypeLib(platform_guid(library_id), library_version.major,
                                             library_version.minor, library_locale, SYS_WIN32);
  return FAILED(ours) ? ours : platform;
}

}  // namespace

HRESULT register_server() try {
  std::wstring module;
  HRESULT hr = module_path(module);
  if (FAILED(hr)) return hr;
  for (const ClassTable* c : component_classes) {
    hr = write_all(registry::class_entries(c->identity), module);
    if (FAILED(hr)) return hr;
  }
  hr = write_all(registry::surrogate_entries(), module);
  return SUCCEEDED(hr) ? register_type_library(module) : hr;
} catch (const std::bad_alloc&) {
  return E_OUTOFMEMORY;
}

// Removes as much as it can and reports the first failure.
HRESULT unregister_server() try {
  HRESULT first_failure = S_OK;
  auto keep = [&first_failure](HRESULT hr) {
    if (FAILED(hr) && SUCCEEDED(first_failure)) first_failure = hr;
  };
  for (const ClassTable* c : component_classes) {
    keep(delete_tree(registry::class_key(c->identity)));
    keep(delete_tree(registry::program_key(c->identity)));
  }
  keep(delete_application_key());
  keep(unregister_type_library());
  return first_failure;
} catch (const std::bad_alloc&) {
  return E_OUTOFMEMORY;
}

}  // namespace zq::com
