#pragma once
// The few registry operations that keysweep needs, all on paths below HKEY_CLASSES_ROOT. They sit
// behind this interface so that the one sweep runs against the Windows registry in the product
// and against an in-memory registry in the host tests.

#include <array>
#include <cstddef>

namespace keysweep {

// Room of every path and name buffer, terminator included: bytes for narrow texts, characters for
// wide ones. A path that does not fit is never shortened to make it fit.
inline constexpr std::size_t path_room = 260;

using NarrowText = std::array<char, path_room>;
using WidePath = std::array<wchar_t, path_room>;

enum class OpenResult { opened, not_found, failed };

using KeyHandle = void*;

class Registry {
 public:
  virtual ~Registry() = default;

  // A registry link is a key that designates another one, anywhere in the registry. The sweep
  // must stay inside the trees it removes, so a path's last component is never followed when it is
  // a link: the link itself is opened, and deleted. Links before the last component are followed,
  // as the platform does.

  // Opens for reading. The narrow form serves the type-library lookup, the wide one the deletion.
  virtual OpenResult open(const char* path, KeyHandle* key) = 0;
  virtual OpenResult open(const wchar_t* path, KeyHandle* key) = 0;

  // The key's default value as NUL-terminated narrow text; fails when there is none or it does not
  // fit whole.
  virtual bool read_default_value(KeyHandle key, NarrowText& value) = 0;

  // The name of the key's first subkey; fails when there is none left, when the name cannot be
  // written in a path, or on any error.
  virtual bool first_subkey(KeyHandle key, WidePath& name) = 0;

  // Deletes a key that has no subkeys; fails for one that has, or on any error.
  virtual bool delete_leaf(const wchar_t* path) = 0;

  virtual void close(KeyHandle key) = 0;

  // Converts with the system narrow code page; fails when the result does not fit.
  virtual bool widen(const char* narrow, WidePath& wide) = 0;
};

// A key opened for reading, closed again when it goes out of scope.
class OpenKey {
 public:
  OpenKey(Registry& registry, const char* path)
      : registry_(registry), result_(registry.open(path, &handle_)) {}
  OpenKey(Registry& registry, const wchar_t* path)
      : registry_(registry), result_(registry.open(path, &handle_)) {}
  OpenKey(OpenKey&& other) noexcept
      : registry_(other.registry_), handle_(other.handle_), result_(other.result_) {
    other.result_ = OpenResult::failed;
  }
  OpenKey& operator=(OpenKey&&) = delete;
  ~OpenKey() {
    if (is_open()) registry_.close(handle_);
  }

  OpenResult result() const { return result_; }
  bool is_open() const { return result_ == OpenResult::opened; }
  KeyHandle handle() const { return handle_; }

 private:
  Registry& registry_;
  KeyHandle handle_ = nullptr;  // declared before result_: the open writes it
  OpenResult result_;
};

}  // namespace keysweep
