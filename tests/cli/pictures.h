// Pictures the command-line tests embed, made here so that their size and
// content are known.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace msw::test {

inline void putU32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>(v >> shift & 0xFF));
  }
}

// A grey PNG of `width` x `height` pixels, lighter row by row, with no stated
// resolution.
inline std::vector<uint8_t> greyPng(uint32_t width, uint32_t height) {
  std::string out = "\x89PNG\r\n\x1a\n";
  auto chunk = [&out](const char* type, const std::string& data) {
    putU32(out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    putU32(out, static_cast<uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                          static_cast<uInt>(body.size()))));
  };
  std::string header;
  putU32(header, width);
  putU32(header, height);
  header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey
  chunk("IHDR", header);
  std::string raw;
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    raw.append(width, static_cast<char>(y * 4));
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size,
           reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  packed.resize(size);
  chunk("IDAT", packed);
  chunk("IEND", "");
  return {out.begin(), out.end()};
}

}  // namespace msw::test
