// What registration leaves under HKEY_CLASSES_ROOT for every class of the component, or, after
// unregistration, that none of it is left behind. What a 64-bit client reads is looked for in the
// 64-bit view of the registry, the only one on 32-bit Windows. The dump lists every key and value
// of the component's trees in both views, so that two ways of registering can be compared.
//   com_registry_check registered <full path of the registered module>
//   com_registry_check unregistered
//   com_registry_check dump

#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "classes.h"

namespace {

std::wstring wide(std::string_view ascii) {
  return std::wstring(ascii.begin(), ascii.end());
}

std::string narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t ch : text) out += ch < 0x80 ? static_cast<char>(ch) : '?';
  return out;
}

// The 32-bit view, where this 32-bit program and the component live, or the 64-bit one.
enum class View : REGSAM { own = 0, sixty_four = KEY_WOW64_64KEY };

constexpr View both_views[] = {View::own, View::sixty_four};

std::string name_of(View view) {
  return view == View::own ? "" : " (64-bit view)";
}

class OpenKey {
 public:
  explicit OpenKey(const std::wstring& path, View view = View::own) {
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0,
                      KEY_QUERY_VALUE | static_cast<REGSAM>(view), &handle_) != ERROR_SUCCESS)
      handle_ = nullptr;
  }
  ~OpenKey() {
    if (handle_ != nullptr) RegCloseKey(handle_);
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;

  explicit operator bool() const { return handle_ != nullptr; }

  std::optional<std::wstring> text(const wchar_t* name) const {
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(handle_, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        type != REG_SZ)
      return std::nullopt;
    std::wstring value(bytes / sizeof(wchar_t), L'\0');
    if (RegQueryValueExW(handle_, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                         &bytes) != ERROR_SUCCESS)
      return std::nullopt;
    value.resize(bytes / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    return value;
  }

 private:
  HKEY handle_ = nullptr;
};

bool key_exists(const std::wstring& path, View view = View::own) {
  return static_cast<bool>(OpenKey(path, view));
}

// The value, or a text that names what is missing so that a failed comparison says why.
std::wstring value_of(const std::wstring& key, const wchar_t* name, View view) {
  OpenKey open(key, view);
  if (!open) return L"<no key " + key + L">";
  return open.text(name).value_or(L"<no value " + std::wstring(name ? name : L"(default)") + L">");
}

void check_value(const std::wstring& key, const wchar_t* name, const std::wstring& expected,
                 View view = View::own) {
  const std::wstring got = value_of(key, name, view);
  ZQ_CHECK_MSG(got == expected, narrow(key) + name_of(view) + " " +
                                    narrow(name ? name : L"(default)") + " is \"" + narrow(got) +
                                    "\", expected \"" + narrow(expected) + "\"");
}

std::wstring text_of(const zq::Guid& id) {
  return wide(zq::to_text(id).data());
}

const std::wstring library_key = L"TypeLib\\" + text_of(zq::library_id);
const std::wstring application_key = L"AppID\\" + text_of(zq::application_id);

std::wstring interface_key(const zq::ClassIdentity& id) {
  return L"Interface\\" + text_of(id.iid);
}

std::wstring library_version_key() {
  wchar_t version[32];
  std::swprintf(version, std::size(version), L"\\%x.%x", unsigned{zq::library_version.major},
                unsigned{zq::library_version.minor});
  return library_key + version;
}

// The type-library marshaler that carries calls from other apartments reads the location under
// locale 0 through the ANSI code page: read so, it must name the component file, in any form.
void check_marshaler_location(const std::wstring& key, const std::wstring& module) {
  char narrow_location[MAX_PATH];
  LONG size = sizeof narrow_location;
  std::wstring found = L"<no value>";
  if (RegQueryValueA(HKEY_CLASSES_ROOT, narrow(key).c_str(), narrow_location, &size) ==
      ERROR_SUCCESS) {
    wchar_t location[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, narrow_location, -1, location, std::size(location));
    wchar_t long_form[MAX_PATH];
    const DWORD n = GetLongPathNameW(location, long_form, std::size(long_form));
    found = n > 0 && n < std::size(long_form) ? long_form
                                              : L"<no file " + std::wstring(location) + L">";
  }
  ZQ_CHECK_MSG(found == module, narrow(key) + " names \"" + narrow(found) +
                                    "\" through the ANSI code page, expected \"" + narrow(module) +
                                    "\"");
}

// A client that cannot load the component in process is sent to the platform's surrogate, run
// with the rights of the user who starts the client: no account and no service are named.
void check_surrogate() {
  check_value(application_key, nullptr, wide(zq::library_name), View::sixty_four);
  check_value(application_key, L"DllSurrogate", L"", View::sixty_four);
  const OpenKey key(application_key, View::sixty_four);
  if (!key) return;  // reported above
  for (const wchar_t* other_rights : {L"RunAs", L"LocalService", L"ServiceParameters"})
    ZQ_CHECK_MSG(!key.text(other_rights),
                 narrow(application_key) + " holds " + narrow(other_rights));
}

// The 64-bit proxy of a default interface: the automation marshaler, built from the library.
void check_interface_for_64_bit_clients(const zq::ClassIdentity& id) {
  const std::wstring key = interface_key(id);
  const std::wstring marshaler = L"{00020424-0000-0000-C000-000000000046}";
  check_value(key, nullptr, wide(id.interface_name), View::sixty_four);
  check_value(key + L"\\ProxyStubClsid32", nullptr, marshaler, View::sixty_four);
  check_value(key + L"\\TypeLib", nullptr, text_of(zq::library_id), View::sixty_four);
  wchar_t version[32];
  std::swprintf(version, std::size(version), L"%x.%x", unsigned{zq::library_version.major},
                unsigned{zq::library_version.minor});
  check_value(key + L"\\TypeLib", L"Version", version, View::sixty_four);
}

void check_registered(const std::wstring& module) {
  for (const zq::ClassTable* c : zq::component_classes) {
    const zq::ClassIdentity& id = c->identity;
    const std::wstring class_key = L"CLSID\\" + text_of(id.clsid);
    check_value(class_key + L"\\InprocServer32", nullptr, module);
    check_value(class_key + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
    check_value(class_key + L"\\ProgID", nullptr, wide(id.program_id));
    check_value(class_key + L"\\TypeLib", nullptr, text_of(zq::library_id));
    check_value(class_key, L"AppID", text_of(zq::application_id));
    check_value(wide(id.program_id) + L"\\CLSID", nullptr, text_of(id.clsid));
    check_interface_for_64_bit_clients(id);
  }
  check_surrogate();
  // The type library is registered with the component file as its location, for the 64-bit
  // marshaler too.
  wchar_t locale[16];
  std::swprintf(locale, std::size(locale), L"\\%x\\win32", zq::library_locale);
  for (View view : both_views) check_value(library_version_key() + locale, nullptr, module, view);
  check_marshaler_location(library_version_key() + L"\\0\\win32", module);
}

void check_unregistered() {
  for (const zq::ClassTable* c : zq::component_classes) {
    const zq::ClassIdentity& id = c->identity;
    ZQ_CHECK_MSG(!key_exists(L"CLSID\\" + text_of(id.clsid)),
                 std::string(id.name) + ": class key left behind");
    ZQ_CHECK_MSG(!key_exists(wide(id.program_id)),
                 std::string(id.name) + ": program identifier key left behind");
    for (View view : both_views)
      ZQ_CHECK_MSG(!key_exists(interface_key(id), view),
                   std::string(id.name) + ": interface key left behind" + name_of(view));
  }
  for (View view : both_views) {
    // Not even an empty key of the library is left.
    ZQ_CHECK_MSG(!key_exists(library_key, view),
                 "type library registration left behind" + name_of(view));
    ZQ_CHECK_MSG(!key_exists(application_key, view),
                 "application identifier left behind" + name_of(view));
  }
}

// One line per key ("<view> <path>") and per value ("<view> <path> <name> = <data>"), in the order
// of a walk that lists names as the registry gives them.
void dump_tree(const std::wstring& path, View view) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ | static_cast<REGSAM>(view),
                    &key) != ERROR_SUCCESS)
    return;
  const char* view_name = view == View::own ? "32" : "64";
  std::printf("%s %s\n", view_name, narrow(path).c_str());
  wchar_t name[256];
  BYTE data[2048];
  for (DWORD i = 0;; ++i) {
    DWORD name_length = std::size(name);
    DWORD type = 0;
    DWORD size = sizeof data - sizeof(wchar_t);
    if (RegEnumValueW(key, i, name, &name_length, nullptr, &type, data, &size) != ERROR_SUCCESS)
      break;
    data[size] = data[size + 1] = 0;
    const std::wstring text =
        type == REG_SZ ? reinterpret_cast<const wchar_t*>(data) : L"<not text>";
    std::printf("%s %s %s = %s\n", view_name, narrow(path).c_str(),
                name_length == 0 ? "@" : narrow(name).c_str(), narrow(text).c_str());
  }
  std::vector<std::wstring> subkeys;
  for (DWORD i = 0;; ++i) {
    DWORD name_length = std::size(name);
    if (RegEnumKeyExW(key, i, name, &name_length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    subkeys.emplace_back(name);
  }
  RegCloseKey(key);
  for (const std::wstring& subkey : subkeys) dump_tree(path + L"\\" + subkey, view);
}

void dump() {
  std::vector<std::wstring> roots = {library_key, application_key};
  for (const zq::ClassTable* c : zq::component_classes) {
    const zq::ClassIdentity& id = c->identity;
    roots.push_back(L"CLSID\\" + text_of(id.clsid));
    roots.push_back(wide(id.program_id));
    roots.push_back(interface_key(id));
    for (const zq::EarlierInterface& earlier : id.earlier)
      roots.push_back(L"Interface\\" + text_of(earlier.iid));
  }
  for (View view : both_views)
    for (const std::wstring& root : roots) dump_tree(root, view);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"registered" && argc == 3) {
    check_registered(argv[2]);
  } else if (mode == L"unregistered" && argc == 2) {
    check_unregistered();
  } else if (mode == L"dump" && argc == 2) {
    dump();
    return 0;
  } else {
    std::printf("usage: com_registry_check registered <module path> | unregistered | dump\n");
    return 2;
  }
  return zqtest::finish();
}
