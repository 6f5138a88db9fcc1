#include "core/com/registration.h"

#include <array>
#include <cwchar>
#include <iterator>
#include <new>
#include <string>
#include <string_view>

#include "core/com/code_page_spelling.h"
#include "core/com/com_ptr.h"
#include "core/com/identifiers.h"
#include "core/com/module.h"

namespace zq::com {
namespace {

// Identity texts are ASCII; the registry is written wide so that any path of the module survives.
std::wstring wide(std::string_view ascii) {
  return std::wstring(ascii.begin(), ascii.end());
}
std::wstring wide(const GuidText& text) {
  return wide(std::string_view(text.data()));
}

// On 64-bit Windows the registry keeps some keys apart for 32-bit and 64-bit processes (class and
// interface keys) and, on current versions, shares others (application identifiers). The classes
// live in the view of this 32-bit module, its own; the application identifier goes to the 64-bit
// view, where a 64-bit client's activation reads it on every version. 32-bit Windows has one view.
enum class View : REGSAM { own = 0, sixty_four = KEY_WOW64_64KEY };

class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() {
    if (handle_ != nullptr) RegCloseKey(handle_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  LSTATUS create(const std::wstring& path, View view) {
    return RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_SET_VALUE | static_cast<REGSAM>(view), nullptr, &handle_, nullptr);
  }

  // A null name sets the key's default value.
  LSTATUS set_text(const wchar_t* name, const std::wstring& text) {
    return RegSetValueExW(handle_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }

 private:
  HKEY handle_ = nullptr;
};

struct Entry {
  std::wstring key;
  const wchar_t* value_name;  // null: the default value
  std::wstring value;
  View view = View::own;
};

// The roots of the two trees that a class writes and that unregistration removes whole.
struct ClassKeys {
  explicit ClassKeys(const ClassIdentity& id)
      : clsid(wide(to_text(id.clsid))),
        class_key(L"CLSID\\" + clsid),
        program_key(wide(id.program_id)) {}

  std::wstring clsid;
  std::wstring class_key;
  std::wstring program_key;
};

std::wstring application_key() {
  return L"AppID\\" + wide(to_text(application_id));
}

// The class's AppID value sends a client that cannot load the component in process (a 64-bit one)
// to the application identifier's surrogate; in-process clients never read it. A 64-bit client's
// activation finds the class in this view when its own has none, as it finds any 32-bit server.
std::array<Entry, 8> entries_of(const ClassKeys& keys, const std::wstring& module) {
  return {{
      {keys.class_key, nullptr, keys.program_key},
      {keys.class_key + L"\\InprocServer32", nullptr, module},
      {keys.class_key + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
      {keys.class_key + L"\\ProgID", nullptr, keys.program_key},
      {keys.class_key + L"\\TypeLib", nullptr, wide(to_text(library_id))},
      {keys.class_key, L"AppID", wide(to_text(application_id))},
      {keys.program_key, nullptr, keys.program_key},
      {keys.program_key + L"\\CLSID", nullptr, keys.clsid},
  }};
}

// An empty DllSurrogate value names the platform's own surrogate, which loads the class from its
// InprocServer32 path in a process of the component's bitness, as the user who launched the
// client: the key names no account (no RunAs) and no service. Current Windows keeps one set of
// application identifiers for both views; older ones had a 64-bit set that a 64-bit client read.
std::array<Entry, 2> surrogate_entries() {
  return {{
      {application_key(), nullptr, wide(library_name), View::sixty_four},
      {application_key(), L"DllSurrogate", L"", View::sixty_four},
  }};
}

HRESULT write(const Entry& entry) {
  RegistryKey key;
  LSTATUS s = key.create(entry.key, entry.view);
  if (s == ERROR_SUCCESS) s = key.set_text(entry.value_name, entry.value);
  return HRESULT_FROM_WIN32(s);
}

template <size_t N>
HRESULT write_all(const std::array<Entry, N>& entries) {
  for (const Entry& entry : entries) {
    const HRESULT hr = write(entry);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT gone_or_failed(LSTATUS s) {
  return s == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(s);
}

// A tree that is already gone counts as removed.
HRESULT delete_tree(const std::wstring& key) {
  return gone_or_failed(RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str()));
}

// The application identifier's key holds values only.
HRESULT delete_application_key() {
  return gone_or_failed(RegDeleteKeyExW(HKEY_CLASSES_ROOT, application_key().c_str(),
                                        static_cast<REGSAM>(View::sixty_four), 0));
}

std::wstring library_version_key() {
  wchar_t version[16];
  swprintf(version, std::size(version), L"\\%x.%x", library_version.major, library_version.minor);
  return L"TypeLib\\" + wide(to_text(library_id)) + version;
}

// The platform's type-library marshaler, which carries calls from other apartments, finds the
// library under locale 0 on some platforms (Wine), while the platform's registration files it under
// the library's own locale only.
std::wstring locale_neutral_key() {
  return library_version_key() + L"\\0";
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
  if (SUCCEEDED(hr)) hr = write({locale_neutral_key() + L"\\win32", nullptr, location});
  return hr;
}

// Unregistering a library that is not registered fails on some platforms, though there is
// nothing to remove.
bool type_library_registered() {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, library_version_key().c_str(), 0, KEY_READ, &handle) !=
      ERROR_SUCCESS)
    return false;
  RegCloseKey(handle);
  return true;
}

// Our locale goes first: the platform removes the library's version and library keys only when no
// locale but its own is left below them.
HRESULT unregister_type_library() {
  if (!type_library_registered()) return S_OK;
  const HRESULT ours = delete_tree(locale_neutral_key());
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
    hr = write_all(entries_of(ClassKeys(c->identity), module));
    if (FAILED(hr)) return hr;
  }
  hr = write_all(surrogate_entries());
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
    const ClassKeys keys(c->identity);
    keep(delete_tree(keys.class_key));
    keep(delete_tree(keys.program_key));
  }
  keep(delete_application_key());
  keep(unregister_type_library());
  return first_failure;
} catch (const std::bad_alloc&) {
  return E_OUTOFMEMORY;
}

}  // namespace zq::com
