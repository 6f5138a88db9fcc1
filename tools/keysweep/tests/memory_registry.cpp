/*
 * Models a registry as a sorted map from full key path to default value, with separate lists for
 * links, refusals, hidden names and extra copies. A path given to open or delete_leaf is first
 * checked for form, then walked through the links to the spelling under which the key is stored,
 * and only then held against those lists. Opening hands out a handle that stands for this stored
 * path; reading, enumerating and closing go through the table of open handles, where an unknown
 * handle counts as a misuse. Enumeration and deletion rely on the sort order, which puts
 * everything below a key in one contiguous run.
 */
#include "memory_registry.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace keysweep::testing {
namespace {

// The cast matters: tolower is undefined for a negative char other than EOF.
char folded(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return folded(x) == folded(y); });
}

bool begins_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && same_name(text.substr(0, prefix.size()), prefix);
}

}  // namespace

// Must fold exactly as same_name does, or the maps and the lists would disagree on which paths are
// equal.
bool NameOrder::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return folded(x) < folded(y); });
}

MemoryRegistry::MemoryRegistry(const std::vector<KeyEntry>& keys) {
  for (const KeyEntry& key : keys) {
    // For "A\B\C" this adds "A" and "A\B"; try_emplace leaves the value of an ancestor listed
    // earlier untouched.
    for (std::size_t end = key.path.find('\\'); end != std::string::npos;
         end = key.path.find('\\', end + 1))
      keys_.try_emplace(key.path.substr(0, end));
    keys_[key.path] = key.value;
    if (key.link) links_[key.path] = *key.link;
  }
}

// As on Windows, one trailing backslash names the key itself; an empty name anywhere else does
// not name a key.
std::optional<std::string> MemoryRegistry::normalized(std::string path) {
  if (!path.empty() && path.back() == '\\') path.pop_back();
  // With one backslash already dropped, "K\" has become "K" and passes, while two trailing
  // backslashes still leave one and are refused.
  if (path.empty() || path.front() == '\\' || path.back() == '\\' ||
      path.find("\\\\") != std::string::npos)
    return std::nullopt;
  return path;
}

// The fixture's names are narrow texts; a wide character beyond them names no key.
std::optional<std::string> MemoryRegistry::narrowed(const wchar_t* path) {
  std::string narrow;
  for (; *path != L'\0'; ++path) {
    if (*path < 1 || *path > 0xFF) return std::nullopt;
    narrow.push_back(static_cast<char>(*path));
  }
  return narrow;
}

// The platform gives up on a chain of links after a bounded number of them; so does the model,
// which keeps a link to itself or a ring of links from being followed for ever.
constexpr int most_links_followed = 16;

std::optional<std::string> MemoryRegistry::resolved(const std::string& path,
                                                    int links_followed) const {
  std::string at;
  for (std::size_t begin = 0;;) {
    const std::size_t end = path.find('\\', begin);
    // On the last component end is npos, and the huge count that results makes substr take the
    // rest of the path.
    at += (at.empty() ? "" : "\\") + path.substr(begin, end - begin);
    const auto key = keys_.find(at);
    if (key == keys_.end()) return std::nullopt;
    at = key->first;
    if (end == std::string::npos) return at;
    // On the way, a link leads to what it names, itself reached whole: a link there is followed.
    for (auto link = links_.find(at); link != links_.end(); link = links_.find(at)) {
      // A link to itself resolves to itself each time, so the loop comes back here until the 17th
      // link gives up. The count is handed down to the nested call, which bounds links that lead
      // through one another too.
      if (++links_followed > most_links_followed) return std::nullopt;
      const std::optional<std::string> target = resolved(link->second, links_followed);
      if (!target) return std::nullopt;
      at = *target;
    }
    begin = end + 1;
  }
}

bool MemoryRegistry::listed(const std::vector<std::string>& paths, const std::string& path) const {
  return std::any_of(paths.begin(), paths.end(),
                     [&](const std::string& listed_path) { return same_name(listed_path, path); });
}

bool MemoryRegistry::has_subkeys(const std::string& path) const {
  // The backslash keeps a sibling such as "KA" from passing for a subkey of "K".
  const std::string prefix = path + '\\';
  const auto next = keys_.lower_bound(prefix);
  return next != keys_.end() && begins_with(next->first, prefix);
}

const std::string* MemoryRegistry::open_path(KeyHandle key) {
  const auto found = open_.find(key);
  if (found == open_.end()) {
    ++misuses_;
    return nullptr;
  }
  return found->second.get();
}

OpenResult MemoryRegistry::open(const char* path, KeyHandle* key) {
  const std::optional<std::string> name = normalized(path);
  if (!name) return OpenResult::failed;
  const std::optional<std::string> found = resolved(*name);
  // Tested before the refusals, so a key both hidden and refused is reported as not found.
  if (!found || listed(hidden_, *found)) return OpenResult::not_found;
  if (listed(refused_opens_, *found)) return OpenResult::failed;
  // The string's heap address serves as the handle; it stays unique while the key is open and does
  // not change when ownership moves into the map.
  auto record = std::make_unique<std::string>(*found);
  *key = record.get();
  open_.emplace(*key, std::move(record));
  return OpenResult::opened;
}

OpenResult MemoryRegistry::open(const wchar_t* path, KeyHandle* key) {
  const std::optional<std::string> narrow = narrowed(path);
  return narrow ? open(narrow->c_str(), key) : OpenResult::failed;
}

bool MemoryRegistry::read_default_value(KeyHandle key, NarrowText& value) {
  const std::string* path = open_path(key);
  if (!path) return false;
  const auto found = keys_.find(*path);
  // The terminator needs room too: 259 bytes fit, 260 fail.
  if (found == keys_.end() || !found->second || found->second->size() >= value.size()) return false;
  std::memcpy(value.data(), found->second->c_str(), found->second->size() + 1);
  return true;
}

// Hidden keys are still listed here though open and delete_leaf cannot find them, so a caller that
// keeps asking for the first subkey gets the same name again.
bool MemoryRegistry::first_subkey(KeyHandle key, WidePath& name) {
  const std::string* path = open_path(key);
  if (!path || !keys_.contains(*path)) return false;
  const std::string prefix = *path + '\\';
  const auto first = keys_.lower_bound(prefix);
  if (first == keys_.end() || !begins_with(first->first, prefix)) return false;
  // The first key in order below the prefix is a direct subkey: its ancestors sort before it.
  const std::string_view subkey = std::string_view(first->first).substr(prefix.size());
  if (subkey.size() >= name.size()) return false;
  std::copy(subkey.begin(), subkey.end(), name.begin());
  name[subkey.size()] = L'\0';
  return true;
}

bool MemoryRegistry::delete_leaf(const wchar_t* path) {
  const std::optional<std::string> narrow = narrowed(path);
  const std::optional<std::string> name = narrow ? normalized(*narrow) : std::nullopt;
  const std::optional<std::string> found = name ? resolved(*name) : std::nullopt;
  if (!found || listed(hidden_, *found) || has_subkeys(*found) || listed(refused_deletes_, *found))
    return false;
  const auto copies = extra_copies_.find(*found);
  // After set_copies(path, 3) two extras remain: two deletions succeed with the key still listed,
  // and the third erases it. Only that last one enters deletions_.
  if (copies != extra_copies_.end() && copies->second > 0) {
    --copies->second;
    return true;
  }
  keys_.erase(*found);
  links_.erase(*found);
  deletions_.push_back(*found);
  return true;
}

void MemoryRegistry::close(KeyHandle key) {
  if (open_.erase(key) == 0) ++misuses_;
}

bool MemoryRegistry::widen(const char* narrow, WidePath& wide) {
  const std::size_t length = std::strlen(narrow);
  if (length >= wide.size()) return false;
  // Going through unsigned char keeps bytes above 0x7F within the range that narrowed accepts; the
  // extra element copied is the terminator.
  std::transform(narrow, narrow + length + 1, wide.begin(),
                 [](char c) { return static_cast<wchar_t>(static_cast<unsigned char>(c)); });
  return true;
}

}  // namespace keysweep::testing
