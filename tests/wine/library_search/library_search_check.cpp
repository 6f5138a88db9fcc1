// Where the component finds the device library, and how it names what it could not load. Each
// case runs in a process of its own, since a library once loaded stays for the process's life:
//   deep-folder  the component in a folder as deep as the platform names, through folders with
//                spaces and letters outside ASCII, with no library anywhere: the failure names
//                the whole folder.
//
//   library_search_check <work folder> <component> <case>

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "DUAL.h"
#include "check.h"
#include "component_calls.h"
#include "core/pal.h"
#include "variants.h"

namespace {

namespace fs = std::filesystem;
using zqtest::ComPtr;

constexpr int print_text =
    static_cast<int>(zq::standin::slot_named(zq::DUAL_class, "iImprimirTexto"));
constexpr std::wstring_view method_prefix = L"DUAL.iImprimirTexto: ";

std::string utf8(std::wstring_view text) {
  std::string bytes(text.size() * 3, '\0');
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr);
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return bytes;
}

#define CHECK_TEXT(got, expected)   \
  ZQ_CHECK_MSG((got) == (expected), \
               std::string(#got "\n  is       ") + utf8(got) + "\n  expected " + utf8(expected))

// What one early-bound call of the printer's iImprimirTexto answered, and the description that
// its error object carries.
struct Outcome {
  HRESULT status = E_FAIL;
  short result = -1;
  std::wstring description;
};

Outcome print_once(const fs::path& component) {
  Outcome outcome;
  zqtest::Component loaded(component.c_str());
  if (!ZQ_CHECK(loaded.loaded())) return outcome;
  const ComPtr<IDispatch> printer =
      zqtest::create_object(loaded.class_factory(zq::DUAL_class).get());
  if (!ZQ_CHECK(printer)) return outcome;
  const BSTR text = SysAllocString(L"Obrigado!");
  outcome.status = zqtest::call_slot(printer.get(), print_text, &outcome.result, text, 9);
  SysFreeString(text);
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) == S_OK && info) {
    BSTR description = nullptr;
    info->GetDescription(&description);
    outcome.description.assign(description, SysStringLen(description));
    SysFreeString(description);
  }
  return outcome;
}

// Folders here may lie deeper than a path reaches without the prefix that lifts the limit.
std::wstring long_form(const fs::path& path) {
  return L"\\\\?\\" + path.wstring();
}

void remove_tree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        remove_tree(folder + L"\\" + name);
      else
        DeleteFileW((folder + L"\\" + name).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(folder.c_str());
}

void make_folders(const fs::path& folder) {
  fs::path made;
  for (const fs::path& part : folder) {
    made /= part;
    if (made.has_relative_path()) CreateDirectoryW(long_form(made).c_str(), nullptr);
  }
}

// A copy of file in folder.
fs::path place(const fs::path& file, const fs::path& folder) {
  make_folders(folder);
  const fs::path copy = folder / file.filename();
  ZQ_CHECK(CopyFileW(long_form(file).c_str(), long_form(copy).c_str(), FALSE));
  return copy;
}

void deep_folder(const fs::path& work, const fs::path& component) {
  // As deep as the platform names the component's file: its path, terminator included, takes
  // path_units units at most.
  std::wstring folder = work.wstring() + L"\\";
  const std::wstring level = L"Automa\u00e7\u00e3o Comercial \u4e2d\\";
  while (folder.size() + level.size() + component.filename().wstring().size() <
         zq::pal::path_units - 1)
    folder += level;
  const Outcome outcome = print_once(place(component, folder));
  ZQ_CHECK_EQ(outcome.status, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  ZQ_CHECK_EQ(outcome.result, 0);
  CHECK_TEXT(outcome.description,
             std::wstring(method_prefix) +
                 L"Zarpenframework.dll could not be loaded through the standard search nor from " +
                 folder);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::printf("usage: library_search_check <work folder> <component> <case>\n");
    return 2;
  }
  const fs::path work = argv[1];
  const fs::path component = argv[2];
  const std::wstring_view which = argv[3];
  remove_tree(long_form(work));  // left by an earlier run
  make_folders(work);
  // The current folder, which the standard search looks in, holds nothing but what a case puts.
  SetCurrentDirectoryW(work.c_str());
  CoInitialize(nullptr);
  if (which == L"deep-folder") {
    deep_folder(work, component);
  } else {
    std::printf("no such case\n");
    return 2;
  }
  CoUninitialize();
  return zqtest::finish();
}
