#pragma once
// An in-memory registry for the host tests: built from a compact list of key paths, able to refuse
// to open or to delete given keys, and keeping count of what the sweep did with it.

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
};

class MemoryRegistry final : public Registry {
 public:
  explicit MemoryRegistry(const std::vector<KeyEntry>& keys);

  void refuse_open(const std::string& path) { refused_opens_.push_back(path); }
  void refuse_delete(const std::string& path) { refused_deletes_.push_back(path); }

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
  bool listed(const std::vector<std::string>& paths, const std::string& path) const;
  bool has_subkeys(const std::string& path) const;
  const std::string* open_path(KeyHandle key);

  std::map<std::string, std::optional<std::string>> keys_;  // path -> default value
  std::vector<std::string> refused_opens_;
  std::vector<std::string> refused_deletes_;
  std::vector<std::string> deletions_;
  std::map<KeyHandle, std::unique_ptr<std::string>> open_;  // handle -> path of the open key
  int misuses_ = 0;
};

}  // namespace keysweep::testing
