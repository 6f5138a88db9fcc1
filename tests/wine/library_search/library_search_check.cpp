// Where the component finds the device library, and how it names what it could not load. Each
// case runs in a process of its own, since a library once loaded stays for the process's life:
//   deep-folder              the component in a folder as deep as the platform names, through
//                            folders with spaces and letters outside ASCII, with no library
//                            anywhere: the failure names the whole folder.
//   found-in-current-folder  a library that the standard search finds in the current folder,
//   found-on-path            or in a folder on PATH, fails to load because one that it imports
//                            is missing; the stand-in that lies beside the component is not
//                            loaded in its place, and the failure names the file found.
//   beside-only              with none in the standard search, the stand-in beside the component
//                            is the one loaded.
//
//   library_search_check <work folder> <component> <stand-in> <stand-in that imports a missing
//                        library> <case>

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

// Where the cases put their files.
struct Files {
  fs::path work;
  fs::path component;
  fs::path standin;
  fs::path missing_import;
};

void deep_folder(const Files& files) {
  // As deep as the platform names the component's file: its path, terminator included, takes
  // path_units units at most.
  std::wstring folder = files.work.wstring() + L"\\";
  const std::wstring level = L"Automa\u00e7\u00e3o Comercial \u4e2d\\";
  while (folder.size() + level.size() + files.component.filename().wstring().size() <
         zq::pal::path_units - 1)
    folder += level;
  const Outcome outcome = print_once(place(files.component, folder));
  ZQ_CHECK_EQ(outcome.status, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  ZQ_CHECK_EQ(outcome.result, 0);
  CHECK_TEXT(outcome.description,
             std::wstring(method_prefix) +
                 L"Zarpenframework.dll could not be loaded through the standard search nor from " +
                 folder);
}

// The file that was loaded as the device library in this process; empty for none.
std::wstring loaded_library() {
  const HMODULE library = GetModuleHandleW(L"Zarpenframework.dll");
  wchar_t path[zq::pal::path_units] = L"";
  if (library != nullptr) GetModuleFileNameW(library, path, zq::pal::path_units);
  return path;
}

// The component with the good stand-in beside it, and the one that cannot load where the
// standard search finds it first.
void found_but_not_loadable(const Files& files, const fs::path& found_folder) {
  const fs::path component = place(files.component, files.work / L"component");
  place(files.standin, files.work / L"component");
  const fs::path found = place(files.missing_import, found_folder);
  const Outcome outcome = print_once(component);
  ZQ_CHECK_EQ(outcome.status, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  ZQ_CHECK_EQ(outcome.result, 0);
  CHECK_TEXT(outcome.description, std::wstring(method_prefix) + found.wstring() +
                                      L", which the standard search found, could not be loaded");
  CHECK_TEXT(loaded_library(), std::wstring());
}

void found_in_current_folder(const Files& files) {
  const fs::path current = files.work / L"current";
  make_folders(current);
  SetCurrentDirectoryW(current.c_str());
  found_but_not_loadable(files, current);
}

void found_on_path(const Files& files) {
  const fs::path on_path = files.work / L"Automa\u00e7\u00e3o Comercial";
  wchar_t path[32767];
  GetEnvironmentVariableW(L"PATH", path, std::size(path));
  SetEnvironmentVariableW(L"PATH", (on_path.wstring() + L";" + path).c_str());
  found_but_not_loadable(files, on_path);
}

void beside_only(const Files& files) {
  const fs::path component = place(files.component, files.work / L"component");
  const fs::path beside = place(files.standin, files.work / L"component");
  const Outcome outcome = print_once(component);
  ZQ_CHECK_EQ(outcome.status, S_OK);
  CHECK_TEXT(loaded_library(), beside.wstring());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 6) {
    std::printf(
        "usage: library_search_check <work folder> <component> <stand-in> "
        "<stand-in that imports a missing library> <case>\n");
    return 2;
  }
  const Files files{argv[1], argv[2], argv[3], argv[4]};
  const std::wstring_view which = argv[5];
  remove_tree(long_form(files.work));  // left by an earlier run
  make_folders(files.work);
  // The current folder, which the standard search looks in, holds nothing but what a case puts.
  SetCurrentDirectoryW(files.work.c_str());
  const struct {
    std::wstring_view name;
    void (*run)(const Files&);
  } cases[] = {{L"deep-folder", deep_folder},
               {L"found-in-current-folder", found_in_current_folder},
               {L"found-on-path", found_on_path},
               {L"beside-only", beside_only}};
  CoInitialize(nullptr);
  bool known = false;
  for (const auto& c : cases)
    if (c.name == which) {
      known = true;
      c.run(files);
    }
  CoUninitialize();
  if (!known) std::printf("no such case\n");
  return known ? zqtest::finish() : 2;
}
