// The input of fuzz_mn0, shared with the corpus maker:
//
//   [MN0 stream][object stream][u16 object stream length][steps][step count]
//
// read from the end: the last byte counts the step bytes before it (modulo
// 65), each step byte is an operation (low four bits) and a parameter (high
// four); then a little-endian u16 gives the length of the bytes served as
// every "VuruzudObject<n>" stream; what is left in front is "MN0". An input
// too short for its trailer is all "MN0".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace msw::fuzz {

struct Step {
  uint8_t op = 0;
  uint8_t param = 0;
};

struct Mn0Input {
  std::span<const uint8_t> mn0;
  std::span<const uint8_t> objectStream;
  std::vector<Step> steps;
};

constexpr size_t kMaxSteps = 64;

inline Mn0Input splitMn0Input(const uint8_t* data, size_t size) {
  Mn0Input in;
  in.mn0 = std::span<const uint8_t>(data, size);
  if (size == 0) return in;
  const size_t count = data[size - 1] % (kMaxSteps + 1);
  if (count + 3 > size) return in;
  const size_t stepsAt = size - 1 - count;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t b = data[stepsAt + i];
    in.steps.push_back(
        Step{static_cast<uint8_t>(b & 15), static_cast<uint8_t>(b >> 4)});
  }
  const size_t lengthAt = stepsAt - 2;
  size_t objectBytes = data[lengthAt] | (size_t{data[lengthAt + 1]} << 8);
  objectBytes = objectBytes < lengthAt ? objectBytes : lengthAt;
  in.objectStream =
      std::span<const uint8_t>(data + lengthAt - objectBytes, objectBytes);
  in.mn0 = std::span<const uint8_t>(data, lengthAt - objectBytes);
  return in;
}

inline std::vector<uint8_t> joinMn0Input(const std::vector<uint8_t>& mn0,
                                         const std::vector<uint8_t>& object,
                                         const std::vector<uint8_t>& steps) {
  std::vector<uint8_t> out(mn0);
  out.insert(out.end(), object.begin(), object.end());
  out.push_back(static_cast<uint8_t>(object.size() & 0xFF));
  out.push_back(static_cast<uint8_t>(object.size() >> 8));
  out.insert(out.end(), steps.begin(), steps.end());
  out.push_back(static_cast<uint8_t>(steps.size()));
  return out;
}

// A step byte.
constexpr uint8_t step(uint8_t op, uint8_t param) {
  return static_cast<uint8_t>((param << 4) | (op & 15));
}

}  // namespace msw::fuzz
