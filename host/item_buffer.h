// What a renderer holds of a paragraph until its end, as records in one byte
// buffer: a record is a kind byte and, where it needs them, counts and bytes.
// A field or a tab is then one or two bytes, not a string of markup, so a
// paragraph costs a small multiple of its input whatever it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace msw::host {

class ItemBuffer {
 public:
  void put(uint8_t byte) { bytes_.push_back(static_cast<char>(byte)); }
  // Seven bits a byte, low bits first.
  void putCount(uint64_t n) {
    while (n >= 0x80) {
      put(static_cast<uint8_t>(n | 0x80));
      n >>= 7;
    }
    put(static_cast<uint8_t>(n));
  }
  void putSigned(int64_t n) {
    putCount(n < 0 ? ~(static_cast<uint64_t>(n) << 1)
                   : static_cast<uint64_t>(n) << 1);
  }
  void putBytes(std::string_view s) {
    putCount(s.size());
    bytes_.append(s);
  }

  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  // Drops everything from `size` on (records written after that point).
  void truncate(size_t size) { bytes_.resize(size); }
  // Empties the buffer and gives back the memory of a large paragraph, so
  // one such paragraph does not keep its peak for the rest of a document.
  void clear() {
    if (bytes_.capacity() > kKeepBytes) {
      std::string().swap(bytes_);
    } else {
      bytes_.clear();
    }
  }

  // Reading, at `pos`, which moves past what was read. The buffer holds only
  // what this program wrote, so the reads trust its records.
  uint8_t get(size_t& pos) const { return static_cast<uint8_t>(bytes_[pos++]); }
  uint64_t getCount(size_t& pos) const {
    uint64_t n = 0;
    for (int shift = 0;; shift += 7) {
      uint8_t b = get(pos);
      n |= static_cast<uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return n;
    }
  }
  int64_t getSigned(size_t& pos) const {
    uint64_t v = getCount(pos);
    return (v & 1) != 0 ? static_cast<int64_t>(~(v >> 1))
                        : static_cast<int64_t>(v >> 1);
  }
  std::string_view getBytes(size_t& pos) const {
    size_t n = static_cast<size_t>(getCount(pos));
    std::string_view s(bytes_.data() + pos, n);
    pos += n;
    return s;
  }

 private:
  static constexpr size_t kKeepBytes = 1 << 20;
  std::string bytes_;
};

}  // namespace msw::host
