// SHA-256, streamed: update() with the bytes in any pieces, then final().
// Our own, so that the program needs no cryptography library (the Windows
// build stays static and imports only system DLLs).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace msw::host {

class Sha256 {
 public:
  using Digest = std::array<uint8_t, 32>;

  Sha256() { reset(); }
  void reset();
  void update(std::span<const uint8_t> bytes);
  void update(std::string_view bytes) {
    update(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  // The digest of everything given since the last reset; starts afresh.
  Digest final();
  // The same as 64 lower-case hex digits.
  std::string finalHex();

 private:
  void block(const uint8_t* p);

  std::array<uint32_t, 8> state_{};
  std::array<uint8_t, 64> pending_{};
  size_t pendingBytes_ = 0;
  uint64_t totalBytes_ = 0;
};

std::string toHex(std::span<const uint8_t> bytes);
std::string sha256Hex(std::span<const uint8_t> bytes);

// The digest and size of a file, read in pieces; false with a reason when
// it cannot be read.
bool sha256File(const std::string& path, std::string& hex, uint64_t& size,
                std::string* error);

}  // namespace msw::host
