// A compound file as bytes with just enough structure to damage it on
// purpose: header fields, FAT and mini FAT entries, directory entries by
// name. Assumes a FAT of at most 109 sectors, as the test files have.
#ifndef MSW_TESTS_CONTAINER_CFB_IMAGE_H
#define MSW_TESTS_CONTAINER_CFB_IMAGE_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace msw::test {

struct CfbImage {
  std::vector<uint8_t> bytes;

  explicit CfbImage(std::vector<uint8_t> file) : bytes(std::move(file)) {}

  uint32_t u16(size_t at) const { return bytes[at] | (bytes[at + 1] << 8); }
  uint32_t u32(size_t at) const {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
           (static_cast<uint32_t>(bytes[at + 3]) << 24);
  }
  void setU8(size_t at, uint8_t v) { bytes[at] = v; }
  void setU16(size_t at, uint32_t v) {
    for (int i = 0; i < 2; ++i)
      bytes[at + i] = static_cast<uint8_t>(v >> 8 * i);
  }
  void setU32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      bytes[at + i] = static_cast<uint8_t>(v >> 8 * i);
  }
  void setU64(size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i)
      bytes[at + i] = static_cast<uint8_t>(v >> 8 * i);
  }

  // Cuts the file short (erase rather than resize: the compiler cannot tell
  // that a shrinking resize never appends).
  void keepFirst(size_t count) {
    bytes.erase(bytes.begin() + static_cast<long>(count), bytes.end());
  }

  uint32_t shift() const { return u16(0x1E); }
  uint32_t sectorBytes() const { return 1u << shift(); }
  size_t sectorAt(uint32_t sector) const {
    return (static_cast<size_t>(sector) + 1) << shift();
  }

  size_t fatEntry(uint32_t sector) const {
    uint32_t per = sectorBytes() / 4;
    return sectorAt(u32(0x4C + 4 * (sector / per))) + 4 * (sector % per);
  }
  uint32_t next(uint32_t sector) const { return u32(fatEntry(sector)); }
  void setNext(uint32_t sector, uint32_t value) {
    setU32(fatEntry(sector), value);
  }

  std::vector<uint32_t> chain(uint32_t start) const {
    std::vector<uint32_t> sectors;
    for (uint32_t s = start; s < 0xFFFFFFFAu; s = next(s)) {
      sectors.push_back(s);
      if (sectors.size() > bytes.size()) throw std::runtime_error("loop");
    }
    return sectors;
  }

  size_t miniFatEntry(uint32_t mini) const {
    uint32_t per = sectorBytes() / 4;
    std::vector<uint32_t> sectors = chain(u32(0x3C));
    return sectorAt(sectors.at(mini / per)) + 4 * (mini % per);
  }
  uint32_t miniNext(uint32_t mini) const { return u32(miniFatEntry(mini)); }
  void setMiniNext(uint32_t mini, uint32_t value) {
    setU32(miniFatEntry(mini), value);
  }

  // Byte offset of directory entry `id`.
  size_t entry(uint32_t id) const {
    uint32_t per = sectorBytes() / 128;
    return sectorAt(chain(u32(0x30)).at(id / per)) + 128 * (id % per);
  }
  uint32_t entryCount() const {
    return static_cast<uint32_t>(chain(u32(0x30)).size() * sectorBytes() / 128);
  }
  uint32_t entryId(const std::string& name) const {
    for (uint32_t id = 0; id < entryCount(); ++id) {
      size_t at = entry(id);
      uint32_t units = u16(at + 0x40) / 2;
      std::string stored;
      for (uint32_t i = 0; i + 1 < units; ++i) {
        stored.push_back(static_cast<char>(u16(at + 2 * i)));
      }
      if (bytes[at + 0x42] != 0 && stored == name) return id;
    }
    throw std::runtime_error("no entry " + name);
  }
  size_t entry(const std::string& name) const { return entry(entryId(name)); }
  uint32_t start(const std::string& name) const {
    return u32(entry(name) + 0x74);
  }
};

}  // namespace msw::test

#endif  // MSW_TESTS_CONTAINER_CFB_IMAGE_H
