// keysweep_odd_keys OPERATION...: writes below HKEY_CLASSES_ROOT the keys that reg import cannot
// write, and removes them again. Operations, run in order:
//   link KEY TARGET   KEY becomes a link to TARGET, a path in the kernel's form
//                     (\Registry\Machine\Software\Classes\...)
//   key KEY           KEY is created
//   remove KEY        KEY is deleted if it is there, the key itself even when it is a link
// In the last name of KEY a '|' stands for a NUL character, which names may hold. The other
// names are opened by the usual path, so the key's parent exists or is made for link and key.

#include <windows.h>
// After windows.h, whose types it uses.
#include <winternl.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <type_traits>

// The toolchain's headers do not declare these.
extern "C" {
NTSTATUS NTAPI NtCreateKey(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                           ULONG title_index, PUNICODE_STRING class_name, ULONG options,
                           PULONG disposition);
NTSTATUS NTAPI NtOpenKey(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes);
NTSTATUS NTAPI NtDeleteKey(HANDLE key);
}

namespace {

struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// A key path cut before its last name, that name read with '|' as NUL.
struct KeyName {
  explicit KeyName(const wchar_t* path) {
    const std::wstring whole = path;
    const std::size_t cut = whole.rfind(L'\\');
    parent = cut == std::wstring::npos ? L"" : whole.substr(0, cut);
    name = cut == std::wstring::npos ? whole : whole.substr(cut + 1);
    std::replace(name.begin(), name.end(), L'|', L'\0');
  }
  std::wstring parent;
  std::wstring name;
};

UniqueKey parent_key(const KeyName& key, bool create) {
  HKEY raw = nullptr;
  const LONG status =
      create ? RegCreateKeyExW(HKEY_CLASSES_ROOT, key.parent.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                               nullptr, &raw, nullptr)
             : RegOpenKeyExW(HKEY_CLASSES_ROOT, key.parent.c_str(), 0, KEY_ALL_ACCESS, &raw);
  return UniqueKey(status == ERROR_SUCCESS ? raw : nullptr);
}

// The last name, counted rather than terminated, below its open parent, never followed when it
// is a link.
struct LastName {
  LastName(HKEY parent, std::wstring& name) {
    text.Buffer = name.data();
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE | OBJ_OPENLINK, parent,
                               nullptr);
  }
  UNICODE_STRING text;
  OBJECT_ATTRIBUTES attributes;
};

bool make(const wchar_t* path, ULONG options, UniqueKey* made) {
  KeyName key(path);
  const UniqueKey parent = parent_key(key, true);
  if (!parent) return false;
  LastName last(parent.get(), key.name);
  HANDLE raw = nullptr;
  ULONG disposition = 0;
  const NTSTATUS status = NtCreateKey(&raw, KEY_ALL_ACCESS | KEY_CREATE_LINK, &last.attributes, 0,
                                      nullptr, options, &disposition);
  if (!NT_SUCCESS(status)) return false;
  made->reset(static_cast<HKEY>(raw));
  return true;
}

bool make_link(const wchar_t* path, const wchar_t* target) {
  UniqueKey link;
  // The link's value holds the target without a terminator.
  return make(path, REG_OPTION_CREATE_LINK, &link) &&
         RegSetValueExW(link.get(), L"SymbolicLinkValue", 0, REG_LINK,
                        reinterpret_cast<const BYTE*>(target),
                        static_cast<DWORD>(std::wcslen(target) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool make_key(const wchar_t* path) {
  UniqueKey key;
  return make(path, REG_OPTION_NON_VOLATILE, &key);
}

// True also when there is nothing to remove.
bool remove(const wchar_t* path) {
  KeyName key(path);
  const UniqueKey parent = parent_key(key, false);
  if (!parent) return true;
  LastName last(parent.get(), key.name);
  HANDLE raw = nullptr;
  if (!NT_SUCCESS(NtOpenKey(&raw, DELETE, &last.attributes))) return true;
  const UniqueKey opened(static_cast<HKEY>(raw));
  return NT_SUCCESS(NtDeleteKey(opened.get()));
}

// The number of arguments the operation at argv[0] takes, its own name included, once done; 0
// when it fails or is unknown.
int run(int left, wchar_t** argv) {
  const std::wstring operation = argv[0];
  if (operation == L"link" && left >= 3) return make_link(argv[1], argv[2]) ? 3 : 0;
  if (operation == L"key" && left >= 2) return make_key(argv[1]) ? 2 : 0;
  if (operation == L"remove" && left >= 2) return remove(argv[1]) ? 2 : 0;
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  for (int at = 1; at < argc;) {
    const int used = run(argc - at, argv + at);
    if (used == 0) {
      std::fprintf(stderr, "keysweep_odd_keys: %ls failed\n", argv[at]);
      return 2;
    }
    at += used;
  }
  return 0;
}
