#pragma once
// An in-memory registry for the host tests: built from a compact list of key paths, able to hold
// links, to refuse to open or to delete given keys, to behave as oddly as a registry may, and
// keeping count of what the sweep did with it.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry.h"

namespace keysweep::testing {

struct KeyEntry {
  std::string path;                  // backslash-separated; its ancestors exist too
  std::optional<std::string> value;  // the default value, if any
  // Makes the key a link to this path. A link has no subkeys of its own: on the platform a key
  // made through one lands below what it designates, so no entry lies below a link.
  std::optional<std::string> link = std::nullopt;
};

// Key names compare as the platform compares them, without regard to letter case.
struct NameOrder {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

class MemoryRegistry final : public Registry {
 public:
  explicit MemoryRegistry(const std::vector<KeyEntry>& keys);

  void refuse_open(const std::string& path) { refused_opens_.push_back(path); }
  void refuse_delete(const std::string& path) { refused_deletes_.push_back(path); }
  // The key stands for that many keys of one name, as the merged view of HKEY_CLASSES_ROOT shows
  // a user's key over a machine's: each deletion reports success and removes one, and the name
  // stays listed until the last one goes.
  void set_copies(const std::string& path, int copies) { extra_copies_[path] = copies - 1; }
  // Its parent lists the key, yet opening or deleting it finds nothing: a name that no path
  // reaches.
  void hide(const std::string& path) { hidden_.push_back(path); }

  bool contains(const std::string& path) const { return keys_.contains(path); }
  const std::vector<std::string>& deletions() const { return deletions_; }  // in order
  std::size_t open_keys() const { return open_.size(); }
  // Operations on a handle that was never opened or is already closed.
  int misuses() const { return misuses_; }

  OpenResult open(const char* path, KeyHandle* key) override;
  OpenResult open(const wchar_t* path, KeyHandle* key) override;
  bool read_default_value(KeyHandle key, NarrowText& value) override;
  bool first_subkey(KeyHandle key, WidePath& name) override;
  bool delete_leaf(const wchar_t* path) override;
  void close(KeyHandle key) override;
  bool widen(const char* narrow, WidePath& wide) override;

 private:
  // The key's path, or nothing when the path is not one that the registry could hold.
  static std::optional<std::string> normalized(std::string path);
  static std::optional<std::string> narrowed(const wchar_t* path);
  // The key that a valid path leads to, or nothing when there is none: each link on the way is
  // followed, the last component is not, as the tool opens without following.
  std::optional<std::string> resolved(const std::string& path, int links_followed = 0) const;
  bool listed(const std::vector<std::string>& paths, const std::string& path) const;
  bool has_subkeys(const std::string& path) const;
  const std::string* open_path(KeyHandle key);

  // Paths are kept in the case they were listed in; the tool may name them in any other.
  std::map<std::string, std::optional<std::string>, NameOrder> keys_;  // path -> default value
  std::map<std::string, std::string, NameOrder> links_;  // path of a link -> what it names
  std::vector<std::string> refused_opens_;
  std::vector<std::string> refused_deletes_;
  std::map<std::string, int, NameOrder> extra_copies_;
  std::vector<std::string> hidden_;
  std::vector<std::string> deletions_;
  std::map<KeyHandle, std::unique_ptr<std::string>> open_;  // handle -> path of the open key
  int misuses_ = 0;
};

}  // namespace keysweep::testing
