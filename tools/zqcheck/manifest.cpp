/*
 * Scans manifest text for the few tags that name assemblies, without building a document tree.
 * Tags hands out one tag at a time as views into the text, attribute picks values from a tag, and
 * read_manifest tells the manifest's own identity from those of its dependencies by counting open
 * dependentAssembly elements. The text must stay alive during the scan; the resulting strings are
 * copies.
 */
#include "manifest.h"

namespace zqcheck {
namespace {

struct Tag {
  std::string_view name;  // without its namespace prefix
  std::string_view attributes;
  bool closing = false;
  bool empty = false;  // <x/>
};

// The tags in order; comments, declarations and processing instructions are passed over.
class Tags {
 public:
  explicit Tags(std::string_view xml) : xml_(xml) {}

  std::optional<Tag> next() {
    for (;;) {
      const size_t open = xml_.find('<', at_);
      if (open == std::string_view::npos) return std::nullopt;
      // A comment is skipped as a whole, because tags inside it must not count. One that never
      // ends finishes the scan.
      if (xml_.substr(open, 4) == "<!--") {
        const size_t end = xml_.find("-->", open + 4);
        if (end == std::string_view::npos) return std::nullopt;
        at_ = end + 3;
        continue;
      }
      const size_t close = xml_.find('>', open);
      if (close == std::string_view::npos) return std::nullopt;
      // The position moves before the tests below, so a skipped declaration cannot be read again.
      at_ = close + 1;
      std::string_view body = xml_.substr(open + 1, close - open - 1);
      if (body.empty() || body[0] == '?' || body[0] == '!') continue;
      Tag tag;
      // "</a>" sets closing and "<a/>" sets empty; both slashes are cut off so that the name
      // compares cleanly.
      if (body[0] == '/') {
        tag.closing = true;
        body.remove_prefix(1);
      }
      if (!body.empty() && body.back() == '/') {
        tag.empty = true;
        body.remove_suffix(1);
      }
      // The name ends at the first white space, and a prefix is dropped: "asmv1:assemblyIdentity"
      // becomes "assemblyIdentity".
      const size_t name_end = body.find_first_of(" \t\r\n");
      std::string_view name = body.substr(0, name_end);
      const size_t colon = name.find(':');
      if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
      tag.name = name;
      tag.attributes = name_end == std::string_view::npos ? "" : body.substr(name_end);
      return tag;
    }
  }

 private:
  std::string_view xml_;
  size_t at_ = 0;
};

// An attribute's value, quoted either way; entities are left as written (names and versions of
// assemblies hold none).
std::string attribute(std::string_view attributes, std::string_view name) {
  // For ` name="A" version="1"`, the first '=' is at 5 and the key trims to "name". If that is not
  // the one wanted, the search resumes at 9, after the closing quote, so an '=' inside a value is
  // not taken for a new key.
  size_t at = 0;
  while (at < attributes.size()) {
    const size_t equals = attributes.find('=', at);
    if (equals == std::string_view::npos) return {};
    std::string_view key = attributes.substr(at, equals - at);
    while (!key.empty() && (key.front() == ' ' || key.front() == '\t' || key.front() == '\r' ||
                            key.front() == '\n'))
      key.remove_prefix(1);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    const size_t quote = attributes.find_first_of("\"'", equals);
    if (quote == std::string_view::npos) return {};
    // The value ends at the same kind of quote that opened it, so the other kind may occur inside.
    const size_t end = attributes.find(attributes[quote], quote + 1);
    if (end == std::string_view::npos) return {};
    if (key == name) return std::string(attributes.substr(quote + 1, end - quote - 1));
    at = end + 1;
  }
  return {};
}

}  // namespace

std::optional<Manifest> read_manifest(std::string_view xml) {
  // The UTF-8 byte order mark is dropped before scanning.
  if (xml.substr(0, 3) == "\xEF\xBB\xBF") xml.remove_prefix(3);
  Tags tags(xml);
  Manifest manifest;
  bool seen_assembly = false;
  int dependency_depth = 0;
  while (std::optional<Tag> tag = tags.next()) {
    if (tag->name == "assembly" && !tag->closing) seen_assembly = true;
    // An empty element has no closing tag to bring the depth back down, so it is not counted.
    if (tag->name == "dependentAssembly" && !tag->empty) dependency_depth += tag->closing ? -1 : 1;
    if (tag->name != "assemblyIdentity" || tag->closing) continue;
    AssemblyIdentity identity{attribute(tag->attributes, "name"),
                              attribute(tag->attributes, "version")};
    // Inside a dependency the identity names a needed assembly; outside, the first one is the
    // manifest's own and later ones are ignored.
    if (dependency_depth > 0)
      manifest.dependencies.push_back(std::move(identity));
    else if (!manifest.identity)
      manifest.identity = std::move(identity);
  }
  if (!seen_assembly) return std::nullopt;
  return manifest;
}

}  // namespace zqcheck
