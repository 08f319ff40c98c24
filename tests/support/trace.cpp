/*
 * Turns token bytes into readable text for assertions and builds byte vectors from literals to
 * compare with them.
 */
#include "support/trace.h"

#include <cstdio>

namespace msw::test {

std::string trace(std::span<const uint8_t> tokens) {
  host::DecodeState state;
  return host::traceTokens(tokens, state);
}

std::string trace(std::span<const uint8_t> tokens, host::DecodeState& state) {
  return host::traceTokens(tokens, state);
}

std::string hex(std::span<const uint8_t> bytes) {
  std::string out;
  // Two digits and the NUL take three of these.
  char two[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(two, sizeof two, "%02X", bytes[i]);
    if (i != 0) out += ' ';
    out += two;
  }
  return out;
}

std::vector<uint8_t> bytesOf(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  out.reserve(values.size());
  // Values wrap modulo 256: 0x1FF and -1 both become 0xFF.
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

std::vector<uint8_t> bytesOf(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace msw::test
