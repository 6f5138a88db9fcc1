// The platform's loader unit on its own, in this program: the component whose folder it names is
// the program itself. Every room that a caller gives is kept to, the smallest ones included.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "core/pal.h"

namespace zq {
namespace {

// This program's folder, up to and with its last backslash, as UTF-8.
std::string program_folder() {
  wchar_t path[pal::path_units];
  const DWORD length = GetModuleFileNameW(nullptr, path, pal::path_units);
  std::wstring folder(path, length);
  folder.resize(folder.find_last_of(L"\\/") + 1);
  std::string utf8(folder.size() * 3, '\0');
  utf8.resize(static_cast<size_t>(
      WideCharToMultiByte(CP_UTF8, 0, folder.data(), static_cast<int>(folder.size()), utf8.data(),
                          static_cast<int>(utf8.size()), nullptr, nullptr)));
  return utf8;
}

TEST(ComponentFolder, FitsEveryRoomAndWritesNothingPastIt) {
  const std::string folder = program_folder();
  ASSERT_GT(folder.size(), 3u);
  constexpr char untouched = '#';
  for (const size_t room : {size_t{0}, size_t{1}, size_t{2}, folder.size() / 2, folder.size(),
                            folder.size() + 1, pal::path_text_room}) {
    std::string buffer(pal::path_text_room + 16, untouched);
    pal::component_folder(buffer.data(), room);
    const size_t written = room == 0 ? 0 : std::min(folder.size(), room - 1) + 1;
    EXPECT_EQ(buffer.substr(0, written), room == 0 ? "" : folder.substr(0, written - 1) + '\0')
        << "room " << room;
    EXPECT_EQ(buffer.find_first_not_of(untouched, written), std::string::npos)
        << "room " << room << ": written past the room";
  }
}

}  // namespace
}  // namespace zq
