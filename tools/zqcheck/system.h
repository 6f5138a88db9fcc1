#pragma once
// What the checks read of the machine, behind an interface: the Windows build reads the real
// registry (read-only, in the view asked for) and files, the host tests a machine of their own.
// Nothing here writes: the diagnostic changes nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zqcheck {

// The registry as 32-bit and as 64-bit processes see it. 32-bit Windows has one.
enum class View { thirty_two, sixty_four };

struct SearchFolder {
  std::string role;  // "application folder", "system folder", "PATH", ...
  std::string path;
};

class System {
 public:
  virtual ~System() = default;

  virtual bool is_64_bit_windows() const = 0;

  // Keys are paths below HKEY_CLASSES_ROOT. An empty value name: the key's default value. Nothing
  // when the key or the value is missing or holds no text.
  virtual bool key_exists(View view, const std::string& key) const = 0;
  virtual std::optional<std::string> read_text(View view, const std::string& key,
                                               const std::string& name) const = 0;

  // Paths are full Windows paths in UTF-8. Nothing when there is no such file or it cannot be read.
  virtual std::optional<std::vector<uint8_t>> read_file(const std::string& path) const = 0;
  virtual bool file_exists(const std::string& path) const = 0;
  virtual bool is_folder(const std::string& path) const = 0;
  // The programs (.exe) that lie in a folder, by full path.
  virtual std::vector<std::string> programs_in(const std::string& folder) const = 0;

  // The folders that the platform's standard search for a library given by name goes through, in
  // its order, for a program that lies in `application` (none: a program whose folder is unknown).
  virtual std::vector<SearchFolder> search_folders(
      const std::optional<std::string>& application) const = 0;

  // Loads a library by its full path and frees it again: empty when it loaded, else the platform's
  // message. The only call that runs code of another file, made only when asked.
  virtual std::string load_library(const std::string& path) = 0;
};

// Windows paths: either separator, compared without case as the file system does for ASCII.
std::string join_path(const std::string& folder, const std::string& name);
std::string folder_of(const std::string& path);
std::string name_of(const std::string& path);
bool same_path(const std::string& a, const std::string& b);

}  // namespace zqcheck
