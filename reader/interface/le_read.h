// Bounded little-endian reads of document bytes. A read that would pass the
// end yields 0 instead of touching memory outside the bytes, so a caller's
// own length checks decide what a short record means.
#pragma once

#include <cstdint>

namespace msw {

struct Bytes {
  const uint8_t* data;
  uint32_t size;
};

inline uint8_t readU8(Bytes b, uint32_t offset) {
  return offset < b.size ? b.data[offset] : 0;
}

inline uint16_t readU16(Bytes b, uint32_t offset) {
  if (b.size < 2 || offset > b.size - 2) return 0;
  return static_cast<uint16_t>(b.data[offset] | (b.data[offset + 1] << 8));
}

inline uint32_t readU32(Bytes b, uint32_t offset) {
  if (b.size < 4 || offset > b.size - 4) return 0;
  return static_cast<uint32_t>(b.data[offset]) |
         (static_cast<uint32_t>(b.data[offset + 1]) << 8) |
         (static_cast<uint32_t>(b.data[offset + 2]) << 16) |
         (static_cast<uint32_t>(b.data[offset + 3]) << 24);
}

}  // namespace msw
