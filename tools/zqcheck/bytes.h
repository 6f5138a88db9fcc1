#pragma once
// Reading little-endian fields out of a file that anyone may have written: every read is checked
// against the buffer's end, and a read that does not fit answers nothing rather than past it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zqcheck {

class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(std::span<const uint8_t> data) : data_(data) {}

  size_t size() const { return data_.size(); }
  std::span<const uint8_t> data() const { return data_; }

  bool holds(size_t offset, size_t length) const {
    return offset <= data_.size() && length <= data_.size() - offset;
  }

  std::optional<uint16_t> u16(size_t offset) const {
    if (!holds(offset, 2)) return std::nullopt;
    return static_cast<uint16_t>(data_[offset] | data_[offset + 1] << 8);
  }
  std::optional<uint32_t> u32(size_t offset) const {
    if (!holds(offset, 4)) return std::nullopt;
    return static_cast<uint32_t>(data_[offset]) | static_cast<uint32_t>(data_[offset + 1]) << 8 |
           static_cast<uint32_t>(data_[offset + 2]) << 16 |
           static_cast<uint32_t>(data_[offset + 3]) << 24;
  }

  // The bytes from offset up to length, or nothing when they are not all there.
  std::optional<Bytes> slice(size_t offset, size_t length) const {
    if (!holds(offset, length)) return std::nullopt;
    return Bytes(data_.subspan(offset, length));
  }

  // A NUL-terminated narrow text of at most `limit` bytes; nothing when it has no terminator there.
  std::optional<std::string> text(size_t offset, size_t limit) const {
    for (size_t n = 0; n < limit && holds(offset, n + 1); ++n)
      if (data_[offset + n] == 0)
        return std::string(reinterpret_cast<const char*>(data_.data() + offset), n);
    return std::nullopt;
  }

 private:
  std::span<const uint8_t> data_;
};

// UTF-16 text, as resources hold it, in UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8_of_utf16(std::span<const uint16_t> units);

}  // namespace zqcheck
